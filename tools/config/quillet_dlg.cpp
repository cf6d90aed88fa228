/*
 * Builds Quillet's main dialog, its About box and an icon painted in code. CQuilletDlg holds a
 * reference to CQuilletLogic: its buttons and the combo box's text forward to the logic (Refresh,
 * Set, Query, SetDeviceText), and the logic's DevicesChanged and StatusChanged signals redraw the
 * device list and status line. The constructor also reads the logic's current devices and status
 * once, so anything set before the signals were connected is shown. The icon is drawn once at four
 * sizes and reused by both dialogs.
 */
#include "tools/config/quillet_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "tools/config/quillet_logic.h"

namespace {

const char kAboutMenuText[] = "Quillet 정보(&A)...";

}  // namespace

QIcon CQuilletDlg::AppIcon() {
    // A function-local static, so it is painted on the first call only. QPixmap needs a running
    // QGuiApplication, so that first call must come after one exists.
    static const QIcon icon = [] {
        QIcon made;
        for (int side : {16, 32, 48, 64}) {
            QPixmap pixmap(side, side);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            // s scales a 64-unit design. At side 16, s is 0.25, so the 56×36 card becomes 14×9
            // dots.
            const qreal s = side / 64.0;
            painter.setPen(QPen(QColor(30, 60, 110), 2 * s));
            painter.setBrush(QColor(70, 130, 200));
            painter.drawRoundedRect(QRectF(4 * s, 14 * s, 56 * s, 36 * s), 5 * s, 5 * s);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(20, 30, 50));
            painter.drawRect(QRectF(4 * s, 20 * s, 56 * s, 7 * s));  // stripe
            painter.setBrush(QColor(230, 190, 70));
            painter.drawRoundedRect(QRectF(12 * s, 32 * s, 12 * s, 10 * s), 2 * s, 2 * s);  // chip
            // Painting is ended before the pixmap is added to the icon.
            painter.end();
            made.addPixmap(pixmap);
        }
        return made;
    }();
    return icon;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Quillet 정보"));
    // Widgets are parented to the dialog and layouts are handed over by setLayout, so Qt deletes
    // them with the dialog.
    auto* icon = new QLabel(this);
    icon->setPixmap(CQuilletDlg::AppIcon().pixmap(32, 32));
    auto* text = new QLabel(QStringLiteral("Quillet, 버전 2.0.1.2"), this);
    auto* ok = new QPushButton(QStringLiteral("확인"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addWidget(text, 1);
    row->addWidget(ok);
    setLayout(row);
}

CQuilletDlg::CQuilletDlg(CQuilletLogic& logic, QWidget* parent) : QDialog(parent), m_logic(logic) {
    setWindowTitle(QStringLiteral("Config"));
    setWindowIcon(AppIcon());

    auto* label = new QLabel(QStringLiteral("Device : "), this);
    m_device = new QComboBox(this);
    m_device->setObjectName(QStringLiteral("device"));
    m_device->setEditable(true);  // a drop-down combo box: a name may be typed
    m_device->setMinimumWidth(220);
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
    refresh->setObjectName(QStringLiteral("refresh"));
    auto* set = new QPushButton(QStringLiteral("Set"), this);
    set->setObjectName(QStringLiteral("set"));
    auto* get = new QPushButton(QStringLiteral("Get"), this);
    get->setObjectName(QStringLiteral("get"));
    // Hidden but still wired to Query below.
    get->setVisible(false);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setAutoFillBackground(false);
    m_status->setStyleSheet(QStringLiteral("QLabel { color: rgb(255, 64, 64); background: transparent; }"));
    // Reserving one text line plus 4 dots keeps the space for the status line even when it is
    // empty.
    m_status->setMinimumHeight(m_status->fontMetrics().height() + 4);
    m_status->setWordWrap(true);
    // No system menu to extend here: the About box's entry is a button with its text.
    auto* about = new QPushButton(QString::fromUtf8(kAboutMenuText), this);
    about->setObjectName(QStringLiteral("about"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("close"));

    auto* deviceRow = new QHBoxLayout;
    deviceRow->addWidget(label);
    deviceRow->addWidget(m_device, 1);
    deviceRow->addWidget(refresh);
    auto* setRow = new QHBoxLayout;
    setRow->addStretch(1);
    setRow->addWidget(set);
    setRow->addWidget(get);
    auto* bottomRow = new QHBoxLayout;
    bottomRow->addWidget(about);
    bottomRow->addStretch(1);
    bottomRow->addWidget(close);
    auto* column = new QVBoxLayout;
    column->addLayout(deviceRow);
    column->addLayout(setRow);
    column->addWidget(m_status);
    column->addLayout(bottomRow);
    setLayout(column);

    // m_logic is the connection context, so these lambdas run in its thread and are disconnected
    // when it is destroyed.
    connect(refresh, &QPushButton::clicked, &m_logic, [this] { m_logic.Refresh(); });
    connect(set, &QPushButton::clicked, &m_logic, [this] { m_logic.Set(); });
    connect(get, &QPushButton::clicked, &m_logic, [this] { m_logic.Query(); });
    connect(about, &QPushButton::clicked, this, &CQuilletDlg::ShowAbout);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Both typing in the box and picking an item emit currentTextChanged.
    connect(m_device, &QComboBox::currentTextChanged, &m_logic,
            [this](const QString& text) { m_logic.SetDeviceText(text); });
    connect(&m_logic, &CQuilletLogic::DevicesChanged, this, &CQuilletDlg::ShowDevices);
    connect(&m_logic, &CQuilletLogic::StatusChanged, m_status, &QLabel::setText);
    ShowDevices();
    m_status->setText(m_logic.Status());
}

void CQuilletDlg::ShowDevices() {
    // The blocker keeps clear, addItems and setCurrentIndex from sending passing texts (such as
    // the empty text after clear) back to SetDeviceText. setEditText then restores the logic's own
    // text, which may differ from the selected item.
    const QSignalBlocker quiet(m_device);
    m_device->clear();
    m_device->addItems(m_logic.Devices());
    m_device->setCurrentIndex(m_logic.Selected());
    m_device->setEditText(m_logic.DeviceText());
}

// A modal box on the stack; exec blocks until OK closes it.
void CQuilletDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}
