/*
 * Declares, as one macro list per library, the FFmpeg functions the program calls, and FFmpegApi,
 * a table with one typed pointer per listed function. The loader expands the same lists three
 * ways: into its library table of names and soname majors, into dlsym bindings for each library's
 * handle, and into a call of each library's version function. Because of this, a name added to a
 * list is declared, bound and checked with no other edit. Loading is all or nothing: if one
 * library or symbol fails, every library is unloaded and each pointer goes back to null.
 */
#pragma once

// The FFmpeg functions the program calls, bound at run time from libraries loaded by absolute path.
// Nothing here links against FFmpeg: the headers give the prototypes, LoadFFmpegLibraries fills the table.
// To use another function, add it to the list of its library.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#define TUNELAY_FF_AVUTIL(X)                                                                                 \
    X(avutil_version)                                                                                        \
    X(av_log_set_level)                                                                                      \
    X(av_log_set_callback)                                                                                   \
    X(av_strerror)                                                                                           \
    X(av_malloc)                                                                                             \
    X(av_free)                                                                                               \
    X(av_freep)                                                                                              \
    X(av_strdup)                                                                                             \
    X(av_frame_alloc)                                                                                        \
    X(av_frame_free)                                                                                         \
    X(av_frame_unref)                                                                                        \
    X(av_frame_ref)                                                                                          \
    X(av_frame_move_ref)                                                                                     \
    X(av_frame_clone)                                                                                        \
    X(av_frame_get_buffer)                                                                                   \
    X(av_frame_make_writable)                                                                                \
    X(av_frame_copy_props)                                                                                   \
    X(av_dict_set)                                                                                           \
    X(av_dict_set_int)                                                                                       \
    X(av_dict_get)                                                                                           \
    X(av_dict_copy)                                                                                          \
    X(av_dict_free)                                                                                          \
    X(av_rescale)                                                                                            \
    X(av_rescale_q)                                                                                          \
    X(av_rescale_q_rnd)                                                                                      \
    X(av_rescale_rnd)                                                                                        \
    X(av_compare_ts)                                                                                         \
    X(av_d2q)                                                                                                \
    X(av_mul_q)                                                                                              \
    X(av_display_rotation_get)                                                                               \
    X(av_gettime_relative)                                                                                   \
    X(av_get_sample_fmt)                                                                                     \
    X(av_get_sample_fmt_name)                                                                                \
    X(av_get_bytes_per_sample)                                                                               \
    X(av_sample_fmt_is_planar)                                                                               \
    X(av_get_packed_sample_fmt)                                                                              \
    X(av_samples_get_buffer_size)                                                                            \
    X(av_samples_set_silence)                                                                                \
    X(av_samples_copy)                                                                                       \
    X(av_audio_fifo_alloc)                                                                                   \
    X(av_audio_fifo_free)                                                                                    \
    X(av_audio_fifo_write)                                                                                   \
    X(av_audio_fifo_read)                                                                                    \
    X(av_audio_fifo_size)                                                                                    \
    X(av_audio_fifo_drain)                                                                                   \
    X(av_channel_layout_default)                                                                             \
    X(av_channel_layout_copy)                                                                                \
    X(av_channel_layout_uninit)                                                                              \
    X(av_channel_layout_compare)                                                                             \
    X(av_channel_layout_describe)                                                                            \
    X(av_channel_layout_check)                                                                               \
    X(av_opt_set)                                                                                            \
    X(av_opt_set_int)                                                                                        \
    X(av_opt_set_bin)                                                                                        \
    X(av_opt_set_sample_fmt)                                                                                 \
    X(av_opt_set_chlayout)                                                                                   \
    X(av_opt_get_int)                                                                                        \
    X(av_int_list_length_for_size)                                                                           \
    X(av_get_pix_fmt_name)                                                                                   \
    X(av_pix_fmt_desc_get)                                                                                   \
    X(av_image_get_buffer_size)                                                                              \
    X(av_image_fill_arrays)                                                                                  \
    X(av_image_copy)                                                                                         \
    X(av_parse_video_size)                                                                                   \
    X(av_parse_video_rate)                                                                                   \
    X(av_parse_time)

// Bound from the libswresample handle, the second library loaded. swresample_version is required
// for the same reason as avutil_version. Its result shifted right by 16 must equal
// LIBSWRESAMPLE_VERSION_MAJOR from the headers compiled against. For example, with major 4 packed
// as 4*65536 plus minor and micro, the shift gives 4, and any other major fails with "major
// version X, expected Y".
#define TUNELAY_FF_SWRESAMPLE(X)                                                                             \
    X(swresample_version)                                                                                    \
    X(swr_alloc)                                                                                             \
    X(swr_alloc_set_opts2)                                                                                   \
    X(swr_init)                                                                                              \
    X(swr_is_initialized)                                                                                    \
    X(swr_free)                                                                                              \
    X(swr_convert)                                                                                           \
    X(swr_convert_frame)                                                                                     \
    X(swr_config_frame)                                                                                      \
    X(swr_get_delay)                                                                                         \
    X(swr_get_out_samples)                                                                                   \
    X(swr_set_matrix)

// Bound from the libswscale handle. Each name is looked up with dlsym on the handle of the library
// whose list holds it, so a function belongs in the list of the library that exports it.
// swscale_version takes part in the major version check after binding.
#define TUNELAY_FF_SWSCALE(X)                                                                                \
    X(swscale_version)                                                                                       \
    X(sws_getContext)                                                                                        \
    X(sws_getCachedContext)                                                                                  \
    X(sws_scale)                                                                                             \
    X(sws_scale_frame)                                                                                       \
    X(sws_freeContext)

// Bound from the libavcodec handle, opened after avutil, swresample and swscale. The packet
// functions (av_packet_*) and av_get_audio_frame_duration2 sit in this list, so they are resolved
// from libavcodec's handle. A failure to find any of them is reported with the libavcodec soname.
// The version check runs only after every name in this list has bound.
#define TUNELAY_FF_AVCODEC(X)                                                                                \
    X(avcodec_version)                                                                                       \
    X(avcodec_find_decoder)                                                                                  \
    X(avcodec_find_decoder_by_name)                                                                          \
    X(avcodec_find_encoder)                                                                                  \
    X(avcodec_find_encoder_by_name)                                                                          \
    X(avcodec_get_name)                                                                                      \
    X(avcodec_descriptor_get)                                                                                \
    X(avcodec_descriptor_get_by_name)                                                                        \
    X(av_codec_is_encoder)                                                                                   \
    X(av_codec_is_decoder)                                                                                   \
    X(av_codec_iterate)                                                                                      \
    X(avcodec_alloc_context3)                                                                                \
    X(avcodec_free_context)                                                                                  \
    X(avcodec_open2)                                                                                         \
    X(avcodec_parameters_alloc)                                                                              \
    X(avcodec_parameters_free)                                                                               \
    X(avcodec_parameters_copy)                                                                               \
    X(avcodec_parameters_to_context)                                                                         \
    X(avcodec_parameters_from_context)                                                                       \
    X(avcodec_send_packet)                                                                                   \
    X(avcodec_receive_frame)                                                                                 \
    X(avcodec_send_frame)                                                                                    \
    X(avcodec_receive_packet)                                                                                \
    X(avcodec_flush_buffers)                                                                                 \
    X(av_packet_alloc)                                                                                       \
    X(av_packet_free)                                                                                        \
    X(av_packet_ref)                                                                                         \
    X(av_packet_unref)                                                                                       \
    X(av_packet_move_ref)                                                                                    \
    X(av_packet_rescale_ts)                                                                                  \
    X(av_packet_get_side_data)                                                                               \
    X(av_get_audio_frame_duration2)

#define TUNELAY_FF_AVFORMAT(X)                                                                               \
    X(avformat_version)                                                                                      \
    X(avformat_alloc_context)                                                                                \
    X(avformat_free_context)                                                                                 \
    X(avformat_open_input)                                                                                   \
    X(avformat_find_stream_info)                                                                             \
    X(avformat_close_input)                                                                                  \
    X(av_find_input_format)                                                                                  \
    X(av_find_best_stream)                                                                                   \
    X(av_guess_frame_rate)                                                                                   \
    X(av_stream_get_side_data)                                                                               \
    X(av_read_frame)                                                                                         \
    X(av_seek_frame)                                                                                         \
    X(avformat_seek_file)                                                                                    \
    X(avformat_flush)                                                                                        \
    X(avformat_alloc_output_context2)                                                                        \
    X(avformat_new_stream)                                                                                   \
    X(avformat_query_codec)                                                                                  \
    X(avformat_init_output)                                                                                  \
    X(avformat_write_header)                                                                                 \
    X(av_interleaved_write_frame)                                                                            \
    X(av_write_frame)                                                                                        \
    X(av_write_trailer)                                                                                      \
    X(av_guess_format)                                                                                       \
    X(av_guess_codec)                                                                                        \
    X(avio_open2)                                                                                            \
    X(avio_closep)                                                                                           \
    X(avio_alloc_context)                                                                                    \
    X(avio_context_free)                                                                                     \
    X(avio_size)                                                                                             \
    X(avformat_index_get_entries_count)                                                                      \
    X(avformat_index_get_entry)

// Bound from the libavfilter handle. The buffersrc and buffersink functions come from the headers
// included above and are resolved from this library. Each pointer's type comes from those header
// prototypes, so a call through ff() is checked by the compiler against the compiled-against
// headers. The run-time major version check is what guards against a loaded library whose
// signatures differ from those headers.
#define TUNELAY_FF_AVFILTER(X)                                                                               \
    X(avfilter_version)                                                                                      \
    X(avfilter_get_by_name)                                                                                  \
    X(avfilter_graph_alloc)                                                                                  \
    X(avfilter_graph_free)                                                                                   \
    X(avfilter_graph_create_filter)                                                                          \
    X(avfilter_graph_parse_ptr)                                                                              \
    X(avfilter_graph_config)                                                                                 \
    X(avfilter_inout_alloc)                                                                                  \
    X(avfilter_inout_free)                                                                                   \
    X(avfilter_link)                                                                                         \
    X(av_buffersrc_add_frame_flags)                                                                          \
    X(av_buffersrc_parameters_alloc)                                                                         \
    X(av_buffersrc_parameters_set)                                                                           \
    X(av_buffersink_get_frame)                                                                               \
    X(av_buffersink_get_frame_flags)                                                                         \
    X(av_buffersink_set_frame_size)                                                                          \
    X(av_buffersink_get_time_base)                                                                           \
    X(av_buffersink_get_format)                                                                              \
    X(av_buffersink_get_w)                                                                                   \
    X(av_buffersink_get_h)                                                                                   \
    X(av_buffersink_get_sample_aspect_ratio)                                                                 \
    X(av_buffersink_get_frame_rate)                                                                          \
    X(av_buffersink_get_sample_rate)                                                                         \
    X(av_buffersink_get_ch_layout)

// Only the version function is listed. Even so, libavdevice is still located, opened through its
// descriptor, bound and checked for its major version. A missing or mismatched libavdevice
// therefore fails the whole load, although no other avdevice call is made through the table.
#define TUNELAY_FF_AVDEVICE(X) X(avdevice_version)

// The libraries in load order: each may need the ones before it.
#define TUNELAY_FF_LIBRARIES(L)                                                                              \
    L(avutil, LIBAVUTIL_VERSION_MAJOR, TUNELAY_FF_AVUTIL)                                                    \
    L(swresample, LIBSWRESAMPLE_VERSION_MAJOR, TUNELAY_FF_SWRESAMPLE)                                        \
    L(swscale, LIBSWSCALE_VERSION_MAJOR, TUNELAY_FF_SWSCALE)                                                 \
    L(avcodec, LIBAVCODEC_VERSION_MAJOR, TUNELAY_FF_AVCODEC)                                                 \
    L(avformat, LIBAVFORMAT_VERSION_MAJOR, TUNELAY_FF_AVFORMAT)                                              \
    L(avfilter, LIBAVFILTER_VERSION_MAJOR, TUNELAY_FF_AVFILTER)                                              \
    L(avdevice, LIBAVDEVICE_VERSION_MAJOR, TUNELAY_FF_AVDEVICE)

// One typed pointer per bound function, named like the function itself: ff().av_frame_alloc().
struct FFmpegApi {
// decltype(&::name) takes the exact pointer type from the prototype declared in the included
// headers, looking the name up at global scope. A listed name with no such declaration therefore
// fails to compile. BindFunction casts dlsym's void* to this type. Every member starts as nullptr,
// and UnloadAll assigns a fresh FFmpegApi{}, so after an unload or a failed load, each pointer is
// null again.
#define TUNELAY_FF_MEMBER(name) decltype(&::name) name = nullptr;
// Ignores the library name and major version and expands that library's list into members. The
// table thus holds one member per listed function, in library load order.
#define TUNELAY_FF_LIBRARY_MEMBERS(lib, major, list) list(TUNELAY_FF_MEMBER)
    // Expands every library list, so adding a name to any list adds its member here. The same list
    // is also expanded in the loader's BindLibrary, which keeps the fields and the bindings in
    // step.
    TUNELAY_FF_LIBRARIES(TUNELAY_FF_LIBRARY_MEMBERS)
#undef TUNELAY_FF_LIBRARY_MEMBERS
#undef TUNELAY_FF_MEMBER
};

// The bound table. Only valid while FFmpegLibrariesLoaded() is true; calling through it before that is a
// programming error (every entry point of the media layer checks first).
const FFmpegApi& ff();
