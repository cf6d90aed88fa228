// Quillet: lists the printers the library sees and writes one fixed setting into the
// chosen one. No command line, no settings file.
#include <QApplication>
#include <QMessageBox>

#include "tools/config/kd5000_dll.h"
#include "tools/config/quillet_dlg.h"
#include "tools/config/quillet_logic.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillet"));
    QApplication::setWindowIcon(CQuilletDlg::AppIcon());
    CKD5000DLL library(CKD5000DLL::DefaultNames(QCoreApplication::applicationDirPath().toStdString()), [] {
        QMessageBox::warning(nullptr, QStringLiteral("Quillet"), QStringLiteral("Load orvprtdll error"));
    });
    CQuilletLogic logic(library);
    logic.WatchDeviceFolders({QStringLiteral("/dev")});
    CQuilletDlg dialog(logic);
    logic.Start();
    dialog.exec();
    return 0;
}
