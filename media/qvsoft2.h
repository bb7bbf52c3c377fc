#pragma once

// The media engine: probing, encoder runs, the mixer, the media operations and the helpers the windows share.

#include "media/AddMusic.h"
#include "media/Dialogs.h"
#include "media/EncoderRun.h"
#include "media/Files.h"
#include "media/FormState.h"
#include "media/MixAudio.h"
#include "media/Mixer.h"
#include "media/Operations.h"
#include "media/Probe.h"
#include "media/Startup.h"
