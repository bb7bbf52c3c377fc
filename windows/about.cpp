#include "windows/about.h"

#include "platform/vcl/Controls.h"
#include "platform/vcl/Guard.h"
#include "platform/vcl/UiServices.h"
#include "windows/Pictures.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>

Tf_about* f_about = nullptr;

namespace {

// The maker's contact details. None are published for Tunelay, so the contact labels stay empty and their
// links lead nowhere; filling these in is all it takes to show them and make the links work.
const char* const kWebAddress = "";
const char* const kMailAddress = "";
const char* const kMessengerName = "";
const char* const kMessengerNumber = "";
const char* const kMessengerChatLink = "";

const QString kProductName = QStringLiteral("Tunelay");
const QString kVersion = QStringLiteral("(Ver1.12 2017-11-12)");
const QString kRightsNotice = QStringLiteral("© Tunelay");
const QString kDisclaimer = QStringLiteral(
    "免责声明:你必须同意下面的说明才能使用本软件，如果不同意，请立即删除，如果您使用本软件，"
    "则表明您已接受了本声明。使用本软件的任何风险或后果由用户自负，本人不对使用这个软件造成的任何"
    "后果负责。");

QString WebAddress() {
    return QString::fromUtf8(kWebAddress);
}

QString MailAddress() {
    return QString::fromUtf8(kMailAddress);
}

QString MessengerContact() {
    const QString name = QString::fromUtf8(kMessengerName);
    const QString number = QString::fromUtf8(kMessengerNumber);
    return name.isEmpty() && number.isEmpty() ? QString() : name + u':' + number;
}

void OpenLink(const QString& url) {
    // The result is not examined: nothing is reported when no program takes the link.
    if (!url.isEmpty())
        Ui().OpenUrl(url);
}

TLabel* MakeLabel(QWidget* parent, const QString& name, const QRect& bounds, Qt::Alignment alignment,
                  const QColor& color) {
    auto* label = new TLabel(parent);
    label->setObjectName(name);
    label->setGeometry(bounds);
    label->setAlignment(alignment);
    label->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    // The skin's style sheet gives every text of a dressed window its own colour; a label's own sheet wins.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    return label;
}

// The CJK font's lines are taller than its characters: a one-line label takes the height its text needs,
// growing evenly up and down about its designed middle.
void FitLineHeight(TLabel* label) {
    const int needs = std::max({label->height(), label->sizeHint().height(), label->fontMetrics().height()});
    const int grow = needs - label->height();
    label->setGeometry(label->x(), label->y() - grow / 2, label->width(), needs);
}

// A link shows the hand only when it leads somewhere.
void MarkLink(QWidget* widget, const QString& url) {
    if (url.isEmpty())
        widget->unsetCursor();
    else
        widget->setCursor(Qt::PointingHandCursor);
}

} // namespace

Tf_about::Tf_about(TForm* owner)
    : TToolWindow(owner, QStringLiteral("f_about"), QStringLiteral("关于......")) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(417, 232);
    CentreOnScreen();

    Label1 = MakeLabel(this, QStringLiteral("Label1"), QRect(149, 32, 268, 21), Qt::AlignCenter, Qt::red);
    Label2 = MakeLabel(this, QStringLiteral("Label2"), QRect(198, 60, 180, 13), Qt::AlignCenter, Qt::black);

    Shape1 = new QFrame(this);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setFrameShape(QFrame::HLine);
    Shape1->setFrameShadow(QFrame::Plain);
    Shape1->setGeometry(12, 184, 394, 1);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(9, 7, 135, 74);
    Image1->setScaledContents(true);
    Image1->setAttribute(Qt::WA_TranslucentBackground);
    Image1->setPixmap(LogoPicture(Image1->size() * devicePixelRatio()));

    Label3 = MakeLabel(this, QStringLiteral("Label3"), QRect(16, 199, 138, 13),
                       Qt::AlignLeft | Qt::AlignVCenter, Qt::black);
    Label3->SetCaption(kRightsNotice);

    BitBtn1 = new QPushButton(QStringLiteral("退出"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(331, 193, 71, 25);

    Label4 = MakeLabel(this, QStringLiteral("Label4"), QRect(24, 169, 189, 13), Qt::AlignCenter, Qt::blue);
    Label6 = MakeLabel(this, QStringLiteral("Label6"), QRect(24, 116, 364, 52), Qt::AlignLeft | Qt::AlignTop,
                       Qt::black);
    Label6->setWordWrap(true);
    Label6->SetCaption(kDisclaimer);
    Label8 = MakeLabel(this, QStringLiteral("Label8"), QRect(144, 198, 185, 13), Qt::AlignCenter, Qt::blue);
    Label9 = MakeLabel(this, QStringLiteral("Label9"), QRect(303, 169, 84, 13), Qt::AlignCenter, Qt::blue);

    // Every control in the program's font, then the three labels that have fonts of their own.
    ApplyWindowFont(this);
    QFont title(QStringLiteral("AR PL UKai CN"));
    title.setPixelSize(21);
    Label1->setFont(title);
    QFont bold = WindowFont();
    bold.setBold(true);
    Label2->setFont(bold);
    QFont underlined = WindowFont();
    underlined.setUnderline(true);
    Label8->setFont(underlined);
    for (TLabel* label : {Label1, Label2, Label3, Label4, Label8, Label9})
        FitLineHeight(label);
    // The disclaimer takes the height of its four lines; it then ends above the contact line, as designed.
    const int disclaimer = std::max(Label6->height(), Label6->heightForWidth(Label6->width()));
    Label6->setGeometry(Label6->x(), std::min(Label6->y(), Label4->y() - disclaimer - 1), Label6->width(),
                        disclaimer);

    RegisterComponent(Label1, TComponentKind::Label);
    RegisterComponent(Label2, TComponentKind::Label);
    RegisterComponent(Shape1, TComponentKind::Shape);
    RegisterComponent(Image1, TComponentKind::Image);
    RegisterComponent(Label3, TComponentKind::Label);
    RegisterComponent(BitBtn1, TComponentKind::Button);
    RegisterComponent(Label4, TComponentKind::Label);
    RegisterComponent(Label6, TComponentKind::Label);
    RegisterComponent(Label8, TComponentKind::Label);
    RegisterComponent(Label9, TComponentKind::Label);

    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    for (QWidget* link : {static_cast<QWidget*>(Image1), static_cast<QWidget*>(Label4),
                          static_cast<QWidget*>(Label8), static_cast<QWidget*>(Label9)})
        link->installEventFilter(this);
}

Tf_about::~Tf_about() {
    if (f_about == this)
        f_about = nullptr;
}

bool Tf_about::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (mouse->button() == Qt::LeftButton && widget &&
            widget->rect().contains(mouse->position().toPoint())) {
            if (watched == Label8 || watched == Image1)
                Guarded(this, [this] { Label8Click(Label8); });
            else if (watched == Label4)
                Guarded(this, [this] { Label4Click(Label4); });
            else if (watched == Label9)
                Guarded(this, [this] { Label9Click(Label9); });
        }
    }
    return TForm::eventFilter(watched, event);
}

void Tf_about::FormShow(QObject*) {
    f_about = this;
    Label1->SetCaption(kProductName);
    Label8->SetCaption(WebAddress());
    Label4->SetCaption(MailAddress().isEmpty() ? QString() : QStringLiteral("EMAIL:") + MailAddress());
    Label9->SetCaption(MessengerContact());
    Label2->SetCaption(kVersion);
    // The texts are set: each line label takes the height its text needs.
    for (TLabel* label : {Label1, Label2, Label4, Label8, Label9})
        FitLineHeight(label);
    MarkLink(Label8, WebAddress());
    MarkLink(Image1, WebAddress());
    MarkLink(Label4, MailAddress());
    MarkLink(Label9, QString::fromUtf8(kMessengerChatLink));
}

void Tf_about::Label8Click(QObject*) {
    OpenLink(WebAddress());
}

void Tf_about::Label4Click(QObject*) {
    if (!MailAddress().isEmpty())
        OpenLink(QStringLiteral("mailto:") + MailAddress());
}

void Tf_about::Label9Click(QObject*) {
    OpenLink(QString::fromUtf8(kMessengerChatLink));
}
