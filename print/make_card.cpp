// makeCard: a card job for a separate card spooler program. The job file is written as that
// program reads it; the program itself is not part of this system, so the launch fails.
#include <cctype>
#include <string>
#include <vector>

#include "core/export_frame.h"
#include "core/format.h"
#include "orvpw.h"
#include "diag/log.h"
#include "platform/files.h"
#include "platform/module.h"
#include "print/canvas.h"

namespace {

constexpr char kLineEnd = '\r';

// Only letters, digits, '-' and '_' of a text go into a file name.
std::string FileNamePart(const char* text) {
    std::string out;
    for (const char* c = text; c != nullptr && *c != '\0' && out.size() < 32; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '_') out += *c;
    return out;
}

std::string Text(const char* text) { return text ? text : ""; }

// The card picture of the job: a white card (the spooler program draws the patient's
// number, name, birth date and barcode on it with its own fonts).
std::string CardPicture(CKDCtrl& ctrl) {
    std::vector<uint8_t> white(static_cast<size_t>(1013) * 3, 0xFF);
    std::vector<const uint8_t*> rows(643, white.data());
    const std::string path = orvpw::platform::JoinPath(orvpw::platform::TempFolder(), "kd5_smc.bmp");
    SaveBitmapFile(24, path, 1013, 643, rows.data(), false);
    std::string bytes;
    orvpw::platform::ReadWholeFile(path, bytes);
    (void)ctrl;
    return bytes;
}

}  // namespace

extern "C" ORVPW_API int makeCard(const char* pPrnName, const char* pTrack1, const char* pTrack2,
                                  const char* pTrack3, const char* pPatID, const char* pName, const char* pBirth,
                                  const char* pSex) {
    return KD_SettingFrame(
        "makeCard", KD_Format("pPrnName = [%s], pPatID = [%s]", Text(pPrnName).c_str(), Text(pPatID).c_str()), nullptr,
        [=](CKDCtrl& ctrl) {
            const std::string picture = CardPicture(ctrl);
            const char sex = pSex && std::isalnum(static_cast<unsigned char>(pSex[0])) ? pSex[0] : '_';
            const std::string path =
                orvpw::platform::JoinPath(orvpw::platform::TempFolder(), "orvsp" + FileNamePart(pPatID) + std::string(1, sex) + ".tmp");
            std::string job;
            job += KD_Format("\033SOJ=1,%s - %s%c", Text(pPrnName).c_str(), Text(pName).c_str(), kLineEnd);
            job += KD_Format("\033SOP=1,1%c", kLineEnd);
            job += KD_Format("\033HDR=1,2,0,1,0,0,0,2%c", kLineEnd);
            job += KD_Format("\033SIZ=1,1,%d%c", static_cast<int>(picture.size()), kLineEnd);
            job += picture;
            const char* tracks[3] = {pTrack1, pTrack2, pTrack3};
            for (int t = 0; t < 3; ++t)
                if (tracks[t] && *tracks[t]) job += KD_Format("\033MAG=1,%d,%s%c", t + 1, tracks[t], kLineEnd);
            job += KD_Format("\033TXT=1,%s,%s,%s%c", Text(pPatID).c_str(), Text(pName).c_str(), Text(pBirth).c_str(),
                             kLineEnd);
            job += KD_Format("\033EOP=1,1%c", kLineEnd);
            job += KD_Format("\033EOJ=1,1%c", kLineEnd);
            // The job holds track data: the file is 0600 like every file the library writes.
            if (!orvpw::platform::WriteWholeFileAtomic(path, job)) {
                KD_Log1("makeCard - cannot write %s", path.c_str());
                return ctrl.SetStatus(ERR_KD_FILE);
            }
            KD_Log1("makeCard - job written to %s; the card spooler program is not available on this platform",
                    path.c_str());
            return ctrl.SetStatus(ERR_KD_NOT_SUPPORTED);
        });
}
