/*
 * Drives memory cards through the loaded card library, over a direct PC/SC connection owned by the
 * shared CSCardmgr. A power-up connects the socket and loads the library on demand, then runs
 * GCSInit and GSCPowerUp. It also registers ReleaseLibrary, so any later memory-card disconnect
 * powers the card down and unloads the library. Every other operation goes through Run, which
 * refuses when nothing is loaded or connected and repeats a failed call once through Retry. A
 * process-wide ReplayRecord holds the last accepted verification code, and each public operation
 * clears it first.
 */
#include "cards/memory_pcsc_route.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "cards/contact_reader.h"
#include "cards/memory_cards.h"
#include "cards/memory_library.h"
#include "cards/pcsc_manager.h"
#include "cards/pcsc_route.h"
#include "core/controller.h"
#include "core/export_frame.h"
#include "diag/log.h"

using orvpw::cards::GSCResultStatus;
using orvpw::cards::GSCResultText;

namespace {

constexpr unsigned long kPowerUpBuffer = 1024;
constexpr unsigned long kRetryPowerUpBuffer = 32;
constexpr unsigned long kReadBuffer = 1024;
constexpr size_t kMaxAtr = 33;
// Library results that Run never retries, together with kGscMissingEntry.
constexpr long kNoAccess = 13;
constexpr long kWrongPassword = 14;

// The last accepted verification, presented again after a retry's power-up. Any other
// operation forgets it.
struct ReplayRecord {
    bool verify = false;
    uint8_t cardType = 0;
    std::vector<uint8_t> code;
    // Zeroes the stored code before clearing it, because clear keeps the vector's storage and the
    // bytes would otherwise stay in it.
    void Forget() {
        verify = false;
        std::fill(code.begin(), code.end(), 0);
        code.clear();
    }
};
// One record for the whole process, created on first use; every route function reads and writes
// this same instance.
ReplayRecord& Replay() {
    static ReplayRecord record;
    return record;
}

// Formats the raw library code in hex, followed by the status GSCResultStatus maps it to and its
// text, cut to fit 127 characters.
std::string ResultText(long code) {
    char text[128];
    std::snprintf(text, sizeof text, "Return Code = %lXh => %d: %s", code, GSCResultStatus(code), GSCResultText(code));
    return text;
}

// Powers the card down and closes the session through the library, then unloads it.
void ReleaseLibrary(CSCardmgr& manager) {
    // Taken by reference so that the null assigned below clears the manager's own slot; Run then
    // finds no library and refuses.
    KD_MemoryCardLibrary*& library = manager.MemoryLibrary();
    if (library == nullptr) return;
    library->GSCPowerDown(manager.Card());
    library->GCSClose(manager.Card());
    KD_FreeMemoryLibrary(library);
    library = nullptr;
}

int LibraryStatus(CKDCtrl& ctrl, long code) { return ctrl.SetStatus(GSCResultStatus(code)); }

// Connect directly, load the library, init, power up: the status.
int PowerUpOnce(CKDCtrl& ctrl, int cno, ChipBytes* atr) {
    CSCardmgr& manager = KD_SCardMgr();
    atr->clear();
    // Drops any earlier connection. With card type 1 set next, KD_SCardOpenEx asks for a direct
    // share with no protocol, so no ATR is read through PC/SC and the ATR comes from GSCPowerUp
    // instead.
    manager.KD_SCardClose(ctrl);
    manager.SetCardType(1);
    ChipBytes none;
    int status = manager.KD_SCardOpenEx(ctrl, cno, 1, &none);
    if (status != 0) return status;
    // Registered before the library is loaded, so a later disconnect from KD_SCardClose or
    // KD_SCardOpenEx can power the card down and unload the library.
    KD_SCardSetMemoryRelease(&ReleaseLibrary);
    KD_MemoryCardLibrary*& library = manager.MemoryLibrary();
    // Loaded only when the slot is empty; a failed load is reported as the status of kGscNotFound.
    if (library == nullptr) library = KD_LoadMemoryLibrary();
    if (library == nullptr) return LibraryStatus(ctrl, kGscNotFound);
    long result = library->GCSInit(manager.Card());
    KD_Log2("   [ICMEM] KD_GSCInit - %s", ResultText(result).c_str());
    if (result != 0) return LibraryStatus(ctrl, result);
    std::vector<uint8_t> buffer(kPowerUpBuffer);
    // Length goes in as the buffer size and comes back as the number of bytes the library wrote.
    unsigned long length = kPowerUpBuffer;
    result = library->GSCPowerUp(manager.Card(), buffer.data(), &length);
    KD_Log2("   [ICMEM] KD_GSCPowerUp - %s, RecvLength = %d", ResultText(result).c_str(), static_cast<int>(length));
    if (result != 0) return LibraryStatus(ctrl, result);
    if (length > kMaxAtr) {
        // An ATR is at most 33 bytes: a longer length is the library's fault.
        KD_Log1("   [ICMEM] KD_GSCPowerUp - ATR length %lu refused", length);
        return ctrl.SetStatus(ERR_MEM_BUFFER);
    }
    // For example, a returned length of 20 copies the first 20 bytes of the 1024-byte buffer into
    // atr.
    atr->assign(buffer.begin(), buffer.begin() + static_cast<long>(length));
    return ctrl.SetStatus(ERR_KD_OK);
}

using Call = std::function<long(KD_MemoryCardLibrary&, long card)>;

// A new power-up, the last accepted code again, then the failed call once more.
long Retry(CKDCtrl& ctrl, KD_MemoryCardLibrary& library, bool isVerify, const Call& call) {
    // Uses the handle of the connection already open; nothing reconnects, only a fresh GCSInit and
    // GSCPowerUp run on it. The first nonzero result ends the retry and becomes the call's result.
    const long card = KD_SCardMgr().Card();
    KD_Log2("   [ICMEM] KD_GSCRetry");
    long result = library.GCSInit(card);
    if (result != 0) return result;
    std::vector<uint8_t> buffer(kRetryPowerUpBuffer);
    // The ATR of this power-up is neither kept nor checked.
    unsigned long length = kRetryPowerUpBuffer;
    result = library.GSCPowerUp(card, buffer.data(), &length);
    if (result != 0) return result;
    const ReplayRecord& replay = Replay();
    // When the failed call is itself a verification, no recorded code is presented before it, so
    // only the new code reaches the card.
    if (replay.verify && !isVerify) {
        result = library.GSCVerify(card, replay.cardType, replay.code.size(), replay.code.data());
        if (result != 0) return result;
    }
    (void)ctrl;
    return call(library, card);
}

// One library call with the retry; the status.
int Run(CKDCtrl& ctrl, const char* name, bool isVerify, const Call& call) {
    // Reads the library pointer afresh on every call, because a power-down or disconnect may have
    // unloaded it since.
    CSCardmgr& manager = KD_SCardMgr();
    KD_MemoryCardLibrary* library = manager.MemoryLibrary();
    if (library == nullptr || !manager.Connected()) {
        // Never a call through a library that a power-down or disconnect unloaded.
        KD_Log1("   [ICMEM] %s - no memory card powered up on the reader", name);
        return ctrl.SetStatus(ERR_MEM_INVALID_HANDLE);
    }
    long result = call(*library, manager.Card());
    KD_Log2("   [ICMEM] %s - %s", name, ResultText(result).c_str());
    // A rejected code costs an attempt and a locked card stays locked: never again.
    if (result != 0 && result != kWrongPassword && result != kNoAccess && result != kGscMissingEntry) {
        // For example, a result of 5 leads to one Retry whose result replaces it, while 14 goes
        // straight to the status. The retried result is final even if it fails again.
        result = Retry(ctrl, *library, isVerify, call);
        KD_Log2("   [ICMEM] %s - %s", name, ResultText(result).c_str());
    }
    return LibraryStatus(ctrl, result);
}

}  // namespace

int KD_SCardGSCPowerUp(CKDCtrl& ctrl, int cno, uint8_t, uint8_t, ChipBytes* atr) {
    // If the first attempt fails, the reader is searched again and the socket connected afresh
    // once. The ATR is left empty unless the final attempt succeeded.
    Replay().Forget();
    int status = PowerUpOnce(ctrl, cno, atr);
    if (status == 0) return status;
    KD_Log2("KD_IC_GSCPowerUp - *** RETRY ***");
    KD_IC_ContactOn(ctrl);
    KD_SCardMgr().KD_SCardClose(ctrl);
    KD_SCardMgr().SetCardType(1);
    // The second attempt runs only when a rescan finds the reader and it serves the requested
    // socket; otherwise the first failure's status stands.
    if (KD_SCardSearch(ctrl, 1) == 0 && KD_SCardServesSocket(cno)) status = PowerUpOnce(ctrl, cno, atr);
    if (status != 0) atr->clear();
    return ctrl.SetStatus(status);
}

int KD_SCardGSCPowerDown(CKDCtrl& ctrl) {
    Replay().Forget();
    // Closing while the card type is still 1 sends the disconnect through the memory-card branch,
    // which releases the library. Setting 0 first would skip that release.
    const int status = KD_SCardMgr().KD_SCardClose(ctrl);
    KD_SCardMgr().SetCardType(0);
    return ctrl.SetStatus(status);
}

int KD_SCardGSCWrite(CKDCtrl& ctrl, int area, uint8_t cardType, uint8_t subType, uint32_t address,
                     const uint8_t* data, uint32_t length) {
    Replay().Forget();
    // area picks both the log name and the entry point: 1 main memory, 2 protection bits, 3
    // security memory. Any other value is a parameter error before any library call.
    if (area < 1 || area > 3) return KD_ParameterError(ctrl);
    static constexpr const char* kNames[] = {"KD_GSCWrite", "KD_GSCWriteProtectionBits", "KD_GSCWriteSecurityMemory"};
    // The lambda captures by value, so a retry passes the very same arguments again.
    return Run(ctrl, kNames[area - 1], false, [=](KD_MemoryCardLibrary& library, long card) {
        auto entry = area == 1 ? library.GSCWrite : area == 2 ? library.GSCWriteProtectionBits
                                                              : library.GSCWriteSecurityMemory;
        return entry(card, cardType, subType, address, data, length);
    });
}

int KD_SCardGSCRead(CKDCtrl& ctrl, int area, uint8_t cardType, uint8_t subType, uint32_t address,
                    uint32_t length, ChipBytes* data) {
    Replay().Forget();
    data->clear();
    if (area < 1 || area > 3) return KD_ParameterError(ctrl);
    static constexpr const char* kNames[] = {"KD_GSCRead", "KD_GSCReadProtectionBits", "KD_GSCReadSecurityMemory"};
    std::vector<uint8_t> buffer(kReadBuffer);
    unsigned long received = 0;
    const int status = Run(ctrl, kNames[area - 1], false, [&](KD_MemoryCardLibrary& library, long card) {
        auto entry = area == 1 ? library.GSCRead : area == 2 ? library.GSCReadProtectionBits
                                                             : library.GSCReadSecurityMemory;
        // Reset before each attempt, so the retry gets the full buffer size again rather than the
        // count the failed call left behind.
        received = kReadBuffer;
        return entry(card, cardType, subType, address, length, buffer.data(), &received);
    });
    KD_Log2("   [ICMEM] %s - RecvLength = %d", kNames[area - 1], static_cast<int>(received));
    if (status != 0) return status;
    // For example, asking for 16 bytes and receiving 20 is refused with ERR_MEM_BUFFER, and data
    // stays empty.
    if (received > length || received > kReadBuffer) {
        // More than asked for (or than the buffer holds): the library's fault, nothing copied.
        KD_Log1("   [ICMEM] %s - %lu bytes for %u asked refused", kNames[area - 1], received, length);
        return ctrl.SetStatus(ERR_MEM_BUFFER);
    }
    data->assign(buffer.begin(), buffer.begin() + static_cast<long>(received));
    // The local buffer is zeroed once its bytes have been copied out.
    std::fill(buffer.begin(), buffer.end(), 0);
    return status;
}

int KD_SCardGSCVerify(CKDCtrl& ctrl, uint8_t cardType, const uint8_t* code, uint32_t length) {
    Replay().Forget();
    if (length > kGscMaxCode) {
        // Longer codes cannot be presented again after a power-up: refused, never cut.
        KD_Log1("   [ICMEM] KD_GSCVerify - code of %u bytes refused (at most %d)", length,
                static_cast<int>(kGscMaxCode));
        return KD_ParameterError(ctrl);
    }
    const int status = Run(ctrl, "KD_GSCVerify", true, [=](KD_MemoryCardLibrary& library, long card) {
        return library.GSCVerify(card, cardType, length, code);
    });
    // Only a code the card accepted is recorded; it fills the record that was cleared at the start
    // of this call.
    if (status == 0) {
        ReplayRecord& replay = Replay();
        replay.verify = true;
        replay.cardType = cardType;
        replay.code.assign(code, code + length);
    }
    return status;
}

int KD_SCardGSCErase(CKDCtrl& ctrl, uint8_t cardType, uint8_t subType, uint32_t address, uint32_t length) {
    Replay().Forget();
    // Follows the same pattern as the other operations: the stored code is cleared, then one
    // library call runs, with a possible retry.
    return Run(ctrl, "KD_GSCErase", false, [=](KD_MemoryCardLibrary& library, long card) {
        return library.GSCErase(card, cardType, subType, address, length);
    });
}

int KD_SCardGSCRestore(CKDCtrl& ctrl, uint8_t cardType, uint8_t subType) {
    Replay().Forget();
    return Run(ctrl, "KD_GSCRestore", false, [=](KD_MemoryCardLibrary& library, long card) {
        return library.GSCRestore(card, cardType, subType);
    });
}
