// Quillet's dialog logic and widgets, offscreen, against simulated printers on loopback
// addresses: the real binder loads the real libORVPW.so (directly, or through the bus
// stand-in libORVPRT.so that lists the printers' addresses, see fake_bus_library.cpp).
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_printer.h"
#include "tools/config/kd5000_dll.h"
#include "tools/config/quillet_dlg.h"
#include "tools/config/quillet_logic.h"

using orvpw::sim::Command;
using orvpw::sim::Frame;
using orvpw::sim::PrinterState;
using orvpw::sim::Reply;
using orvpw::sim::ScriptedAction;
using orvpw::sim::SimConfig;
using orvpw::sim::SimPrinter;

namespace {

const std::string kRealLibrary = QUILLET_TEST_REAL_LIBRARY;
const std::string kLibs = QUILLET_TEST_LIBS;

// Spaced upper-case hex, the form the expected command strings below are written in.
QByteArray Hex(const QByteArray& bytes) { return bytes.toHex(' ').toUpper(); }

// A loopback address of this process's own for each printer it starts.
std::string NextAddress() {
    static int next = 0;
    const int process = static_cast<int>(QCoreApplication::applicationPid() % 200) + 20;
    return "127.81." + std::to_string(process) + "." + std::to_string(10 + next++ % 200);
}

// A newer-form printer on the network port (9200) of an address of its own, with the given
// firmware number (400 -> "00000400"). It acknowledges the record command and the mode
// command unless told not to.
std::unique_ptr<SimPrinter> StartPrinter(int firmware, bool acknowledgeMode = true) {
    // Returns nullptr when the simulator cannot start, which each test checks with QVERIFY before
    // using the printer.
    SimConfig config;
    config.address = NextAddress();
    config.port = 9200;
    config.newer = true;
    orvpw::sim::SetFirmwareNumber(config.initial_state, firmware);
    auto sim = std::make_unique<SimPrinter>(config);
    if (!sim->Start()) return nullptr;
    // !GFT answers one data byte, !SFT and !EFM are acknowledged with Done; a printer started
    // without the !EFM handler refuses the mode command.
    sim->SetHandler("!GFT", [](PrinterState&, const Command&) { return Reply::WithData({0x01}); });
    sim->SetHandler("!SFT", [](PrinterState&, const Command&) { return Reply::Done(); });
    if (acknowledgeMode)
        sim->SetHandler("!EFM", [](PrinterState&, const Command&) { return Reply::Done(); });
    return sim;
}

// The bytes of every received command with the mnemonic ("!EFM").
std::vector<QByteArray> Received(const SimPrinter& sim, const std::string& command) {
    // Frames are copied in arrival order, so front() is the first such command.
    std::vector<QByteArray> found;
    for (const Frame& frame : sim.ReceivedFrames())
        if (frame.command == command)
            found.emplace_back(reinterpret_cast<const char*>(frame.bytes.data()),
                               static_cast<int>(frame.bytes.size()));
    return found;
}

// The printers' addresses listed by the bus stand-in, first printer first.
void ListOnTheBus(const std::vector<const SimPrinter*>& printers) {
    std::string names;
    for (const SimPrinter* printer : printers) names += (names.empty() ? "" : ";") + printer->Address();
    qputenv("QUILLET_TEST_DEVICES", QByteArray::fromStdString(names));
}

int CallsOf(const CKD5000DLL& library, const std::string& name) {
    // Counts exact matches in the binder's record of calls made through it.
    return static_cast<int>(std::count(library.Calls().begin(), library.Calls().end(), name));
}

}  // namespace

class QuilletTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        qputenv("QUILLET_TEST_LIBRARY", QByteArray::fromStdString(kRealLibrary));
        // The real library stays loaded for the whole run, as in the program's one binder.
        m_keep = std::make_unique<CKD5000DLL>(std::vector<std::string>{kRealLibrary});
        QVERIFY(m_keep->IsLoaded());
    }

    // Released after every test's own binders are gone.
    void cleanupTestCase() { m_keep.reset(); }

    // DefaultNames lists the candidates, the library in the given folder first and later names
    // from the library path; the notice fires once, after the first two names fail and before the
    // third is tried, and a load within the first two names gives none.
    void loadsTheNamesInOrderWithTheNoticeBeforeTheLastTwo() {
        QTemporaryDir empty;
        // Nothing beside the program: the older name from the library path (the stand-in).
        int notices = 0;
        CKD5000DLL older(CKD5000DLL::DefaultNames(empty.path().toStdString()), [&] { ++notices; });
        QCOMPARE(older.LoadedName(), std::string("libORVPRT.so"));
        QCOMPARE(notices, 0);
        // The library beside the program comes first.
        const std::string folder = kRealLibrary.substr(0, kRealLibrary.rfind('/'));
        CKD5000DLL beside(CKD5000DLL::DefaultNames(folder), [&] { ++notices; });
        QCOMPARE(beside.LoadedName(), folder + "/libORVPW.so");
        QCOMPARE(notices, 0);
        // Two failures: the notice, then the third name.
        CKD5000DLL third({"/nonexistent/a.so", "/nonexistent/b.so", kRealLibrary, "/nonexistent/c.so"},
                         [&] { ++notices; });
        QCOMPARE(notices, 1);
        QCOMPARE(third.LoadedName(), kRealLibrary);
    }

    // With no name loaded the notice still fires once and every call returns -3; Start calls only
    // ListDevices and selects nothing, and Set turns the -3 from the open into a status naming the
    // missing library.
    void withoutLibraryEveryCallIsMinusThreeAndSetSaysSo() {
        int notices = 0;
        CKD5000DLL none({"/nonexistent/a.so", "/nonexistent/b.so", "/nonexistent/c.so", "/nonexistent/d.so"},
                        [&] { ++notices; });
        QCOMPARE(notices, 1);
        QVERIFY(!none.IsLoaded());
        QVERIFY(!none.LoadError().empty());
        CQuilletLogic logic(none);
        logic.Start();
        QVERIFY(logic.Devices().isEmpty());
        QCOMPARE(logic.Selected(), -1);
        QCOMPARE(none.LastResult(), -3);
        QCOMPARE(none.Calls(), std::vector<std::string>{"ListDevices"});
        logic.Set();
        QCOMPARE(logic.Status(), QStringLiteral("Open failed: no printer library loaded"));
        QCOMPARE(none.LastResult(), -3);
        unsigned char answer[4] = {};
        int length = 0;
        QCOMPARE(none.DeviceDirectGet2(answer, &length), -3);
        QCOMPARE(none.ResetDevice(), -3);
    }

    // libKD5000NH.so lacks DeviceDirectSend2: listing and opening work, so the printer appears,
    // but Set reports the missing export by name, sends no mode command and closes the device
    // again.
    void aMissingExportIs98AndNamedInTheStatus() {
        auto printer = StartPrinter(401);
        QVERIFY(printer);
        ListOnTheBus({printer.get()});
        CKD5000DLL lacking({kLibs + "/libKD5000NH.so"});
        QVERIFY(lacking.IsLoaded());
        CQuilletLogic logic(lacking);
        logic.Start();
        QCOMPARE(logic.Devices(), QStringList{QString::fromStdString(printer->Address())});
        logic.Set();
        QCOMPARE(logic.Status(), QStringLiteral("Mode command not acknowledged: the library has no DeviceDirectSend2"));
        QVERIFY(Received(*printer, "!EFM").empty());
        QVERIFY(!lacking.DeviceOpen());  // closed again
        QCOMPARE(lacking.Calls().back(), std::string("CloseDevice"));
        // A library without any of the names: 98 for each.
        CKD5000DLL unrelated({"libz.so.1"});
        QVERIFY(unrelated.IsLoaded());
        uint32_t count = 7;
        // Count keeps its prior 7, so nothing wrote to it, and the binder remembers the absent
        // export by name.
        QCOMPARE(unrelated.ListDevices(&count, nullptr, 0x80000000u), 98);
        QCOMPARE(count, 7u);
        QCOMPARE(unrelated.LastResult(), 98);
        QCOMPARE(unrelated.MissingExport(), std::string("ListDevices"));
    }

    void noPrinterLeavesTheListEmptyAndSendsNoQuery() {
        CKD5000DLL library({kRealLibrary});
        QVERIFY(library.IsLoaded());
        CQuilletLogic logic(library);
        QSignalSpy changed(&logic, &CQuilletLogic::DevicesChanged);
        logic.Start();
        QCOMPARE(changed.count(), 1);
        QVERIFY(logic.Devices().isEmpty());
        QCOMPARE(logic.Selected(), -1);
        QCOMPARE(logic.DeviceCount(), 0);
        QCOMPARE(library.Calls(), std::vector<std::string>{"ListDevices"});
    }

    // The logic lists devices in reverse bus order, so c comes first and is selected as index 0;
    // Start opens only that entry, sends one read-back query and closes it, leaving the status
    // empty.
    void threePrintersAreListedLastFirstAndTheFirstEntryIsQueried() {
        auto a = StartPrinter(401);
        auto b = StartPrinter(401);
        auto c = StartPrinter(401);
        QVERIFY(a && b && c);
        ListOnTheBus({a.get(), b.get(), c.get()});
        CKD5000DLL library({kLibs + "/libORVPRT.so"});
        CQuilletLogic logic(library);
        logic.Start();
        const QStringList expected = {QString::fromStdString(c->Address()),
                                      QString::fromStdString(b->Address()),
                                      QString::fromStdString(a->Address())};
        QCOMPARE(logic.Devices(), expected);
        QCOMPARE(logic.Selected(), 0);
        QCOMPARE(logic.DeviceCount(), 3);
        QCOMPARE(logic.DeviceText(), expected.front());
        // The read-back query went to the printer listed last, which is then closed.
        const std::vector<QByteArray> queries = Received(*c, "!GFT");
        QCOMPARE(queries.size(), size_t{1});
        QCOMPARE(Hex(queries.front()), Hex(CQuilletLogic::QueryCommand()));
        // The query bytes are pinned exactly, not only compared with QueryCommand.
        QCOMPARE(Hex(CQuilletLogic::QueryCommand()), QByteArray("1B 21 47 46 54 00 00 00 01 00 0D"));
        QVERIFY(Received(*a, "!GFT").empty());
        QVERIFY(Received(*b, "!GFT").empty());
        QVERIFY(!library.DeviceOpen());
        QCOMPARE(CallsOf(library, "CloseDevice"), 1);
        QVERIFY(logic.Status().isEmpty());
    }

    // Firmware 400 and 136 get the same 12-byte mode command, 401 a 13-byte one.
    void setSendsTheModeCommandOfTheVersion_data() {
        QTest::addColumn<int>("firmware");
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("400") << 400 << QByteArray("1B 21 45 46 4D 00 00 00 02 02 00 0D");
        QTest::newRow("401") << 401 << QByteArray("1B 21 45 46 4D 00 00 00 03 02 0B 00 0D");
        QTest::newRow("136") << 136 << QByteArray("1B 21 45 46 4D 00 00 00 02 02 00 0D");
    }

    void setSendsTheModeCommandOfTheVersion() {
        QFETCH(int, firmware);
        QFETCH(QByteArray, mode);
        auto printer = StartPrinter(firmware);
        QVERIFY(printer);
        ListOnTheBus({printer.get()});
        CKD5000DLL library({kLibs + "/libORVPRT.so"});
        CQuilletLogic logic(library);
        logic.Start();
        // Start already sent the read-back query; clearing keeps only the frames Set sends.
        printer->ClearFrames();
        QSignalSpy status(&logic, &CQuilletLogic::StatusChanged);
        logic.Set();
        QCOMPARE(logic.Status(), QStringLiteral("Complete."));
        QCOMPARE(status.count(), 2);  // cleared, then the result
        const std::vector<QByteArray> modes = Received(*printer, "!EFM");
        QCOMPARE(modes.size(), size_t{1});
        QCOMPARE(Hex(modes.front()), mode);
        const std::vector<QByteArray> records = Received(*printer, "!SFT");
        QCOMPARE(records.size(), size_t{1});
        const CQuilletLogic::RecordDate date = CQuilletLogic::BuiltInDate();
        // The record command carries the built-in date as the year in two bytes, high byte first,
        // then month and day.
        QByteArray dateBytes;
        for (int value : {date.year >> 8, date.year & 0xFF, date.month, date.day})
            dateBytes.append(static_cast<char>(value));
        QCOMPARE(Hex(records.front()), "1B 21 53 46 54 00 00 00 05 00 " + Hex(dateBytes) + " 0D");
        // Set closes the device once it is done.
        QVERIFY(!library.DeviceOpen());
    }

    // Without an !EFM handler the printer refuses the mode command; the status adds a reason after
    // the fixed prefix, and no record command follows.
    void anUnacknowledgedModeCommandSendsNoRecordAndSaysWhy() {
        auto printer = StartPrinter(401, /*acknowledgeMode=*/false);  // the printer refuses EFM
        QVERIFY(printer);
        ListOnTheBus({printer.get()});
        CKD5000DLL library({kLibs + "/libORVPRT.so"});
        CQuilletLogic logic(library);
        logic.Refresh();
        logic.Set();
        QVERIFY2(logic.Status().startsWith(QStringLiteral("Mode command not acknowledged: ")),
                 qPrintable(logic.Status()));
        QVERIFY(logic.Status().size() > QStringLiteral("Mode command not acknowledged: ").size());
        QCOMPARE(Received(*printer, "!EFM").size(), size_t{1});
        QVERIFY(Received(*printer, "!SFT").empty());
        QVERIFY(!library.DeviceOpen());
        // A refused record command is a failure too.
        printer->SetHandler("!EFM", [](PrinterState&, const Command&) { return Reply::Done(); });
        // With the mode acknowledged, a scripted status word on SFT makes the record command fail,
        // and Set reports it under its own prefix.
        printer->Script(ScriptedAction::On("SFT").StatusWord(0x8015));
        logic.Set();
        QVERIFY2(logic.Status().startsWith(QStringLiteral("Record command not acknowledged: ")),
                 qPrintable(logic.Status()));
        QCOMPARE(Received(*printer, "!SFT").size(), size_t{1});
    }

    void aVersionThatIsNoNumberPicksNoCommand() {
        auto printer = StartPrinter(401);
        QVERIFY(printer);
        // These firmware bytes read back as the text 00000ABC, which holds letters, so Set stops
        // before any mode command.
        printer->UpdateState([](PrinterState& state) { state.firmware = {0x00, 0x00, 0x0A, 0xBC}; });
        ListOnTheBus({printer.get()});
        CKD5000DLL library({kLibs + "/libORVPRT.so"});
        CQuilletLogic logic(library);
        logic.Refresh();
        logic.Set();
        QCOMPARE(logic.Status(), QStringLiteral("Firmware version not readable: \"00000ABC\""));
        QVERIFY(Received(*printer, "!EFM").empty());
        QVERIFY(!library.DeviceOpen());

        const struct {
            const char* info;
            int version;
        } cases[] = {{"00000401", 401}, {"V1.0.215", 215}, {"0000040", -1}, {"", -1},
                     {"00000 40", -1}, {"00000-40", -1}, {"000004011234", 401}};
        // The table pins VersionFromInfo: eight digits give their number, V1.0.215 gives 215, a
        // seven-character, empty, space or dash string gives -1, and characters after the eighth
        // do not change the result.
        for (const auto& c : cases) QCOMPARE(CQuilletLogic::VersionFromInfo(c.info), c.version);
    }

    void setWithResetResetsWaitsAndRefreshes() {
        auto printer = StartPrinter(401);
        QVERIFY(printer);
        ListOnTheBus({printer.get()});
        CKD5000DLL library({kLibs + "/libORVPRT.so"});
        CQuilletLogic logic(library);
        // A short wait keeps the test quick while still taking the waiting path.
        logic.SetResetWaitMs(300);
        logic.Refresh();
        QSignalSpy status(&logic, &CQuilletLogic::StatusChanged);
        // SetWithReset writes the record, sends !RRP and calls ResetDevice, shows the waiting
        // status, then closes and refreshes; the status signal fires at least three times and the
        // refresh leaves the status empty.
        logic.SetWithReset();
        QVERIFY(status.count() >= 3);
        QCOMPARE(status.at(status.count() - 2).at(0).toString(), QStringLiteral("Waiting for reset device."));
        QVERIFY(logic.Status().isEmpty());
        QCOMPARE(Received(*printer, "!SFT").size(), size_t{1});
        QCOMPARE(Received(*printer, "!RRP").size(), size_t{1});
        // After the reset: closed, then the list refreshed.
        const std::vector<std::string>& calls = library.Calls();
        // The searches start at ResetDevice, so the close and the refresh are checked to come
        // after it.
        const auto reset = std::find(calls.begin(), calls.end(), "ResetDevice");
        QVERIFY(reset != calls.end());
        QVERIFY(std::find(reset, calls.end(), "CloseDevice") != calls.end());
        QVERIFY(std::find(reset, calls.end(), "ListDevices") != calls.end());
        QVERIFY(!library.DeviceOpen());
        // A failed record: no reset.
        printer->Script(ScriptedAction::On("SFT").StatusWord(0x8015));
        // A failed record command stops SetWithReset before any reset, so ResetDevice stays at one
        // call.
        logic.SetWithReset();
        QVERIFY(logic.Status().startsWith(QStringLiteral("Record command not acknowledged: ")));
        QCOMPARE(CallsOf(library, "ResetDevice"), 1);
    }

    // The bus variable is changed before the node file is made or removed, so the refresh that the
    // folder change triggers already sees the new list; QTRY polls up to 5 seconds for the
    // watcher.
    void aDeviceArrivingOrLeavingRefreshesTheList() {
        auto printer = StartPrinter(401);
        QVERIFY(printer);
        ListOnTheBus({});
        CKD5000DLL library({kLibs + "/libORVPRT.so"});
        CQuilletLogic logic(library);
        QTemporaryDir devices;
        logic.WatchDeviceFolders({devices.path()});
        logic.Start();
        QVERIFY(logic.Devices().isEmpty());
        // Plugged: the folder gains an entry and the list shows the printer.
        ListOnTheBus({printer.get()});
        QFile node(devices.filePath(QStringLiteral("ttyUSB0")));
        QVERIFY(node.open(QIODevice::WriteOnly));
        node.close();
        QTRY_COMPARE_WITH_TIMEOUT(logic.Devices().size(), 1, 5000);
        // Unplugged.
        ListOnTheBus({});
        QVERIFY(node.remove());
        QTRY_COMPARE_WITH_TIMEOUT(logic.Devices().size(), 0, 5000);
    }

    void theDialogShowsTheLogic() {
        auto a = StartPrinter(401);
        // Listed a, b, the printers appear as b, a, so b, with firmware 400, is shown first.
        auto b = StartPrinter(400);
        QVERIFY(a && b);
        ListOnTheBus({a.get(), b.get()});
        CKD5000DLL library({kLibs + "/libORVPRT.so"});
        CQuilletLogic logic(library);
        logic.Start();
        CQuilletDlg dialog(logic);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Config"));
        auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("device"));
        QVERIFY(combo && combo->isEditable());
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->currentText(), QString::fromStdString(b->Address()));
        QVERIFY(!dialog.findChild<QPushButton*>(QStringLiteral("get"))->isVisible());
        QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("refresh"))->text(), QStringLiteral("Refresh"));
        QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("close"))->text(), QStringLiteral("Close"));
        QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("about"))->text(),
                 QStringLiteral("Quillet 정보(&A)..."));
        auto* status = dialog.findChild<QLabel*>(QStringLiteral("status"));
        QVERIFY(status);
        QCOMPARE(status->palette().color(QPalette::WindowText), QColor(255, 64, 64));

        // Choosing the other printer and pressing Set writes to that one.
        combo->setCurrentIndex(1);
        // Index 1 is a, so Set writes the record only to that printer.
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("set")), Qt::LeftButton);
        QCOMPARE(status->text(), QStringLiteral("Complete."));
        QCOMPARE(Received(*a, "!SFT").size(), size_t{1});
        QVERIFY(Received(*b, "!SFT").empty());

        // The picture of the dialog for the README, when asked for.
        const QByteArray picture = qgetenv("QUILLET_SCREENSHOT");
        // Only when QUILLET_SCREENSHOT names a file is the dialog grabbed and saved there; an
        // empty value skips it.
        if (!picture.isEmpty()) {
            QVERIFY(dialog.grab().save(QString::fromLocal8Bit(picture)));
        }

        // The about dialog is checked by title, its ok button's text and a label holding the
        // version string.
        CAboutDlg about(&dialog);
        QCOMPARE(about.windowTitle(), QStringLiteral("Quillet 정보"));
        QVERIFY(about.findChild<QPushButton*>(QStringLiteral("ok")));
        QCOMPARE(about.findChild<QPushButton*>(QStringLiteral("ok"))->text(), QStringLiteral("확인"));
        bool versionShown = false;
        for (QLabel* label : about.findChildren<QLabel*>())
            versionShown = versionShown || label->text() == QStringLiteral("Quillet, 버전 2.0.1.2");
        QVERIFY(versionShown);
    }

private:
    // Keeps the real library loaded from initTestCase to cleanupTestCase.
    std::unique_ptr<CKD5000DLL> m_keep;
};

// QTEST_MAIN builds the application object that the widgets and applicationPid need, and runs the
// slots in declaration order.
QTEST_MAIN(QuilletTest)
#include "test_quillet.moc"
