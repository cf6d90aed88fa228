/*
 * Finds the PC/SC reader belonging to the current printer, connects its sockets and exchanges
 * APDUs, all through the single CSCardmgr from KD_SCardMgr. KD_SCardSearch lists the internal
 * readers and picks an index, by USB topology when several printers share USB, caching it against
 * the printer's location id. SocketReader turns that index into a reader name, so a search must
 * precede KD_SCardOpenEx. A new open or KD_SCardClose disconnects, calling the registered
 * memory-library release first for memory cards. DualiOpen separately connects the first reader
 * whose name holds kDualiFragment.
 */
#include "cards/pcsc_manager.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cards/contact_reader.h"
#include "core/controller.h"
#include "diag/log.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/profile_file.h"
#include "transport/usb_names.h"

namespace scard = orvpw::platform::scard;
using orvpw::transport::CUsbDevice;
using orvpw::transport::UsbHubRecord;
using orvpw::transport::UsbTreeDevice;

namespace {

// Name fragments, matched without case, that mark a reader as internal; a name holding any one of
// them qualifies.
constexpr std::array<const char*, 6> kInternalFragments = {
    "GemCore POS Pro", "BRAKMOOR Smart Card", "LUMORA Smart Card", "GemPosPro Smart Card", "Gemalto", "Gemplus"};
// Fragment that ListDualiReaders looks for in reader names.
constexpr const char* kDualiFragment = "DE-ABCM";
constexpr const char* kSeparator = "==============================";
// Connection tries in KD_SCardConnectEx; the next constant caps each single wait ReadAtr asks of
// GetStatusChange.
constexpr int kConnectAttempts = 5;
constexpr uint32_t kStatusWaitMs = 3000;
// Value the upper 16 bits of a channel id must hold before KD_SCardUsbChannel reads a bus and an
// address from it.
constexpr uint32_t kUsbChannel = 0x0020;
constexpr const char* kFtdiPrinterId = "VID_0403&PID_C76A";

// Set by the memory-card route and called by KD_SCardDisconnect. While it is null, memory-card
// disconnects skip the library release.
KD_MemoryLibraryRelease g_MemoryRelease = nullptr;

// Goes through unsigned char so bytes above 127 do not reach std::tolower as negative values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Checks the bounds first, so a position too near the end gives false instead of reading past the
// string.
bool IsHexPair(const std::string& text, size_t at) {
    return at + 2 <= text.size() && std::isxdigit(static_cast<unsigned char>(text[at])) &&
           std::isxdigit(static_cast<unsigned char>(text[at + 1]));
}

// "... NN SS": the name ends with a blank, two hex digits, a blank and two hex digits.
bool HasSlotField(const std::string& name) {
    // For example, "Reader 00 01" (n = 12) has blanks at 6 and 9 and hex pairs at 7 and 10. Names
    // shorter than 6 characters never match.
    const size_t n = name.size();
    return n >= 6 && name[n - 6] == ' ' && IsHexPair(name, n - 5) && name[n - 3] == ' ' && IsHexPair(name, n - 2);
}

// T=1 when the ATR's TD1 is 81h and TD2 31h (the interface bytes read in order).
bool AtrAsksT1(const ChipBytes& atr) {
    KD_AtrStore store;
    KD_ParseAtr(atr.data(), atr.size(), &store);
    return store.td[0] == 0x81 && store.td[1] == 0x31;
}

void LogAtrStructure(const ChipBytes& atr) {
    KD_AtrStore store;
    // Logs the position KD_ParseAtr stops at, the historical byte count from the low nibble of T0,
    // and that count plus the position plus one, beside the real length.
    const size_t index = KD_ParseAtr(atr.data(), atr.size(), &store);
    const int historical = store.t0 & 0x0F;
    KD_Log2("i = %d, HistByte = %d, TCK = %02X, dwAtrLen = %d", static_cast<int>(index), historical,
            historical + static_cast<int>(index) + 1, static_cast<int>(atr.size()));
}

}  // namespace

// Substring test without case. An empty fragment never matches, so an unset override name selects
// no reader.
bool KD_SCardNameHolds(const std::string& name, const std::string& fragment) {
    return !fragment.empty() && Lower(name).find(Lower(fragment)) != std::string::npos;
}

bool KD_SCardIsInternalName(const std::string& name) {
    return std::any_of(kInternalFragments.begin(), kInternalFragments.end(),
                       [&name](const char* fragment) { return KD_SCardNameHolds(name, fragment); });
}

// Drops only the two slot digits and keeps the blank before them, so appending "01" gives the
// sibling slot: "Reader 00 00" becomes "Reader 00 ".
std::string KD_SCardBaseName(const std::string& name) {
    return HasSlotField(name) ? name.substr(0, name.size() - 2) : name;
}

// Names without the field count as slot "00", so a plain reader name is treated as a first slot.
std::string KD_SCardSlot(const std::string& name) {
    return HasSlotField(name) ? name.substr(name.size() - 2) : std::string("00");
}

// 0 maps to ERR_KD_OK and the listed codes to their own statuses. Codes in the ranges of reader
// map to ERR_IC_READER_COMMAND_UNKNOWN, and everything else to ERR_IC_CARD_MALFUNCTION. For
// example, 0x80100009 falls in no case or range and gives the card malfunction status.
int KD_SCardStatus(scard::Result code) {
    switch (code) {
    case 0: return ERR_KD_OK;
    case 6:
    case 0x80100067: return ERR_IC_CARD_POWERED_DOWN;
    case 0x80100004:
    case 0x80100011: return ERR_IC_INCORRECT_PARAMETER;
    case 0x80100008: return ERR_IC_RESPONSE_TOO_LONG;
    case 0x8010000F: return ERR_IC_CARD_PROTOCOL;
    case 0x80100069: return ERR_IC_CARD_REMOVED;
    default: break;
    }
    const bool reader = code == 5 || (code >= 0x80100001 && code <= 0x80100003) ||
                        (code >= 0x80100005 && code <= 0x80100007) || (code >= 0x8010000A && code <= 0x8010000C) ||
                        code == 0x8010000E || code == 0x80100010 || (code >= 0x80100012 && code <= 0x80100017) ||
                        (code >= 0x80100019 && code <= 0x8010001E) || code == 0x80100068;
    return reader ? ERR_IC_READER_COMMAND_UNKNOWN : ERR_IC_CARD_MALFUNCTION;
}

// Prefixes the code in eight hex digits; success reads OK instead of the platform's text.
std::string KD_SCardText(scard::Result code) {
    char head[32];
    std::snprintf(head, sizeof head, "Return = %08Xh : ", code);
    return std::string(head) + (code == 0 ? std::string("OK") : scard::ErrorText(code));
}

// The attribute must be exactly four bytes, read in host byte order. For example, 0x00200305 gives
// bus 3 and address 5. A zero bus or address gives false, though the outputs are already written
// by then.
bool KD_SCardUsbChannel(const std::vector<uint8_t>& value, int* bus, int* address) {
    uint32_t channel = 0;
    if (value.size() != sizeof channel) return false;
    std::memcpy(&channel, value.data(), sizeof channel);
    if ((channel >> 16) != kUsbChannel) return false;
    *bus = static_cast<int>((channel >> 8) & 0xFF);
    *address = static_cast<int>(channel & 0xFF);
    return *bus != 0 && *address != 0;
}

// Returns an index into readers, or -1 when the printer location is 0, no lookup is set, or no
// reader passes the hub test.
int KD_SCardReaderForPrinter(const std::vector<std::string>& readers, uint32_t printer,
                             const std::vector<UsbTreeDevice>& tree, const CSCardmgr::ChannelReader& channelOf) {
    if (printer == 0 || !channelOf) return -1;
    // Of the readers below the printer's hub, the one nearest to it (a printer on a root hub
    // would otherwise take any reader of its bus); the listing order breaks ties.
    int chosen = -1;
    // Starts at 0 and needs a strictly greater count, so a reader sharing no level never wins and
    // a tie keeps the earlier reader.
    int nearest = 0;
    for (size_t i = 0; i < readers.size(); ++i) {
        std::vector<uint8_t> value;
        int bus = 0, address = 0;
        if (!channelOf(readers[i], &value) || !KD_SCardUsbChannel(value, &bus, &address)) {
            KD_Log2("[PCSC] [ORV] %d %s : not on USB", static_cast<int>(i), readers[i].c_str());
            continue;
        }
        const UsbTreeDevice* device = orvpw::transport::FindUsbByAddress(tree, bus, address);
        // A reader missing from the tree gets location 0 and is still judged by UsbBelowSameHub
        // with that value.
        const uint32_t location = device ? device->location : 0;
        KD_Log2("[PCSC] [ORV] %d %s : bus %d, address %d, %s, LocID: %Xh below %Xh", static_cast<int>(i),
                readers[i].c_str(), bus, address, device ? device->sysName.c_str() : "(not found)", location, printer);
        if (!orvpw::transport::UsbBelowSameHub(printer, location)) continue;
        const int shared = orvpw::transport::UsbSharedLevels(printer, location);
        if (shared > nearest) {
            nearest = shared;
            chosen = static_cast<int>(i);
        }
    }
    return chosen;
}

// An empty serial takes the first record. Otherwise the record whose instance id ends in a
// backslash plus the serial is taken, compared without case, so "ab12" matches an id ending
// "\AB12". No match gives 0, which KD_SCardReaderForPrinter treats as no printer.
uint32_t KD_SCardPrinterInRecords(const UsbHubRecord* records, int count, const std::string& serial) {
    if (records == nullptr || count <= 0) return 0;
    if (serial.empty()) return records[0].locId;
    const std::string tail = "\\" + serial;
    for (int i = 0; i < count; ++i) {
        const std::string id = records[i].instanceId;
        if (id.size() >= tail.size() && Lower(id.substr(id.size() - tail.size())) == Lower(tail)) return records[i].locId;
    }
    return 0;
}

KD_SCardRoute KD_SCardRouteChoice() {
    // Read on every call, so a change in the environment applies at the next search. Values are
    // compared without case, and unknown ones mean automatic.
    const char* choice = std::getenv("ORVPW_PCSC_ROUTE");
    if (choice == nullptr) return KD_SCardRoute::automatic;
    const std::string text = Lower(choice);
    if (text == "printer") return KD_SCardRoute::printer;
    if (text == "pcsc") return KD_SCardRoute::pcsc;
    return KD_SCardRoute::automatic;
}

void KD_SCardSetMemoryRelease(KD_MemoryLibraryRelease release) { g_MemoryRelease = release; }

// One manager for the process, created on first use; every route shares its context, card handle
// and search cache.
CSCardmgr& KD_SCardMgr() {
    static CSCardmgr manager;
    return manager;
}

CSCardmgr::CSCardmgr() {
    // The default lookup that ReaderBelowPrinter hands to KD_SCardReaderForPrinter; it opens a
    // direct connection to each reader it is asked about.
    channelReader = [this](const std::string& reader, std::vector<uint8_t>* value) {
        return ReadChannelId(reader, value);
    };
}

// Disconnects a card still open, which for a memory card also runs the library release, before
// dropping the context.
CSCardmgr::~CSCardmgr() {
    if (m_Card != 0) KD_SCardDisconnect();
    ReleaseContext();
    m_Readers.clear();
    m_ReaderIds.clear();
}

// The type later decides in KD_SCardDisconnect whether the card is unpowered and the memory
// library released (nonzero) or the card left as it is (zero).
void CSCardmgr::SetCardType(int cardType) {
    if (cardType != m_nCardType) KD_Log2("m_nCardType = %d -> %d", m_nCardType, cardType);
    m_nCardType = cardType;
}

// Invalidates the cached search. KD_SCardSearch then reports ERR_DEV_NOT_FOUND without rescan, and
// lists the readers again with rescan.
void CSCardmgr::Forget() {
    m_ReaderIndex = -1;
    m_SearchValid = false;
    m_LocationRecorded = false;
}

// Reuses the held context; only a zero m_Context leads to a new one.
scard::Result CSCardmgr::EnsureContext() {
    if (m_Context != 0) return scard::kSuccess;
    return scard::EstablishContext(&m_Context);
}

void CSCardmgr::ReleaseContext() {
    if (m_Context == 0) return;
    scard::ReleaseContext(m_Context);
    m_Context = 0;
}

scard::Result CSCardmgr::ListInternalReaders(const std::string& overrideName) {
    // A connected card keeps its context; the listing then uses that one.
    if (m_Card == 0) ReleaseContext();
    scard::Result result = EnsureContext();
    std::vector<std::string> names;
    if (result == scard::kSuccess) result = scard::ListReaders(m_Context, &names);
    KD_Log2("[PCSC] %s", kSeparator);
    if (result != scard::kSuccess) {
        KD_Log2("[SCARD] No smart card reader");
        KD_Log2("[PCSC] %s", KD_SCardText(result).c_str());
        return result;
    }
    // The lists are replaced only after a successful listing; a failed one returns above and
    // leaves the earlier lists in place.
    m_Readers.clear();
    m_ReaderIds.clear();
    // Every listed name is kept here, internal or not, because SocketReader searches this full
    // listing for a socket's sibling slot.
    m_AllReaders = names;
    // The override names the printer's reader ahead of the fragment matches.
    std::vector<std::string> matches;
    std::vector<std::string> fragments;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // A name matching the override counts only as an override match, even if it also holds an
        // internal fragment, so it never appears twice.
        if (KD_SCardNameHolds(name, overrideName)) {
            matches.push_back(name);
        } else if (KD_SCardIsInternalName(name)) {
            fragments.push_back(name);
        } else {
            KD_Log2("[SCARD] Reader[%d]: %s (invalid)", static_cast<int>(i), name.c_str());
            continue;
        }
        KD_Log2("[SCARD] Reader[%d]: %s", static_cast<int>(i), name.c_str());
    }
    // Override matches come first, so index 0 is the configured reader whenever one is listed.
    matches.insert(matches.end(), fragments.begin(), fragments.end());
    m_Readers = std::move(matches);
    // m_ReaderIds holds the same names in the same order; both lists are indexed by m_ReaderIndex.
    m_ReaderIds = m_Readers;
    KD_Log2("[PCSC] %s", kSeparator);
    return scard::kSuccess;
}

// Lists the same way as ListInternalReaders, but keeps only names holding kDualiFragment, in
// m_DualiReaders, and leaves the internal lists untouched.
scard::Result CSCardmgr::ListDualiReaders() {
    if (m_Card == 0) ReleaseContext();
    scard::Result result = EnsureContext();
    std::vector<std::string> names;
    if (result == scard::kSuccess) result = scard::ListReaders(m_Context, &names);
    KD_Log2("%s", kSeparator);
    if (result != scard::kSuccess) {
        KD_Log2("[SCARD] No smart card reader");
        return result;
    }
    m_DualiReaders.clear();
    for (size_t i = 0; i < names.size(); ++i) {
        const bool duali = KD_SCardNameHolds(names[i], kDualiFragment);
        KD_Log2("[SCARD] Reader[%d]: %s%s", static_cast<int>(i), names[i].c_str(), duali ? "" : " (invalid)");
        if (duali) m_DualiReaders.push_back(names[i]);
    }
    KD_Log2("%s", kSeparator);
    return scard::kSuccess;
}

int CSCardmgr::KD_SCardSearch(CKDCtrl& ctrl, int rescan) {
    // With the route forced to printer, no reader is ever searched and every call reports
    // ERR_DEV_NOT_FOUND.
    if (KD_SCardRouteChoice() == KD_SCardRoute::printer) {
        KD_Log2("[PCSC] KD_SCardSearch - ORVPW_PCSC_ROUTE=printer: the printer carries the frames");
        return ERR_DEV_NOT_FOUND;
    }
    const uint32_t location = ctrl.m_LocationId;
    const bool indexValid = m_SearchValid && m_ReaderIndex >= 0 && m_ReaderIndex < static_cast<int>(m_Readers.size());
    // Cache hit: the same printer location as the last successful search, and an index still
    // inside m_Readers.
    if (m_LocationRecorded && location == m_RecordedLocation && indexValid) {
        KD_Log2("[PCSC] KD_SCardSearch - %X, %d, %s, %s (valid)", location, m_ReaderIndex,
                m_ReaderIds[m_ReaderIndex].c_str(), m_Readers[m_ReaderIndex].c_str());
        return ERR_KD_OK;
    }
    // Without rescan, a valid cached index is accepted even for another location.
    if (!rescan) return indexValid ? ERR_KD_OK : ERR_DEV_NOT_FOUND;

    const std::string overrideName =
        ctrl.m_SettingsPath.empty() ? std::string() : orvpw::platform::ProfileGetString(ctrl.m_SettingsPath, "PCSC", "ReaderName", "");
    scard::Result result = ListInternalReaders(overrideName);
    // A failed listing pumps messages for waits.listRetryMs and is then still reported as not
    // found below; the next search lists again.
    if (result != scard::kSuccess) KD_PumpMessages(waits.listRetryMs);
    KD_Log2("[PCSC] KD_SCardListReaders - PCSC = %d, USB = %d, lReturn = %d", static_cast<int>(m_Readers.size()),
            ctrl.HasTransport() ? 1 : 0, static_cast<int>(result));
    if (result != scard::kSuccess || m_Readers.empty()) {
        KD_Log2("[PCSC] KD_SCardSearch - %X, %d, %s (mismatch)", location, -1, "");
        Forget();
        return ERR_DEV_NOT_FOUND;
    }
    // Topology matching is used for KD_PORT_US2, or for KD_PORT_USB with more than one device;
    // otherwise a single printer is assumed.
    const bool onUsb = ctrl.m_PortType == KD_PORT_US2 ||
                       (ctrl.m_PortType == KD_PORT_USB && ctrl.m_FtdiDevice.DeviceCount() > 1);
    if (onUsb) {
        // One of several printers on USB: the reader inside it hangs below the same hub.
        m_ReaderIndex = ReaderBelowPrinter(ctrl);
        if (m_ReaderIndex < 0) {
            KD_Log2("[PCSC] KD_SCardSearch - %X, %d, %s (mismatch)", location, -1, "");
            Forget();
            return ERR_DEV_NOT_FOUND;
        }
    } else {
        // The printer alone on its transport: its reader is the first internal one.
        m_ReaderIndex = 0;
        // The first name in slot "00" wins; if no name has that slot, index 0 stays.
        for (size_t i = 0; i < m_Readers.size(); ++i) {
            if (KD_SCardSlot(m_Readers[i]) == "00") {
                m_ReaderIndex = static_cast<int>(i);
                break;
            }
        }
    }
    // The location is recorded, in the manager and in the controller, only after a reader was
    // chosen.
    m_SearchValid = true;
    m_RecordedLocation = location;
    m_LocationRecorded = true;
    ctrl.m_RememberedLocationId = location;
    KD_Log2("[PCSC] KD_SCardSearch - %X, %d, %s, %s", location, m_ReaderIndex, m_ReaderIds[m_ReaderIndex].c_str(),
            m_Readers[m_ReaderIndex].c_str());
    return ERR_KD_OK;
}

bool CSCardmgr::ReadChannelId(const std::string& reader, std::vector<uint8_t>* value) {
    // Cleared first, so a false return never leaves stale bytes in value.
    value->clear();
    if (EnsureContext() != scard::kSuccess) return false;
    // A direct connection reaches the reader with or without a card in it.
    scard::Handle handle = 0;
    uint32_t active = 0;
    scard::Result result =
        scard::Connect(m_Context, reader, scard::kShareDirect, scard::kProtocolNone, &handle, &active);
    if (result != scard::kSuccess) {
        KD_Log2("[PCSC] SCardConnect - %s : %s", reader.c_str(), KD_SCardText(result).c_str());
        return false;
    }
    // Reads at most 8 bytes of the channel-id attribute. The connection is then closed whatever
    // the result, leaving the card as it was.
    result = scard::GetAttrib(handle, scard::kAttrChannelId, 8, value);
    if (result != scard::kSuccess)
        KD_Log2("[PCSC] SCardGetAttrib - %s : %s", reader.c_str(), KD_SCardText(result).c_str());
    scard::Disconnect(handle, scard::kLeaveCard);
    return result == scard::kSuccess;
}

// Returns an index into m_Readers, or -1 when no slot-00 reader lies below the printer's hub.
int CSCardmgr::ReaderBelowPrinter(CKDCtrl& ctrl) {
    const bool ftdi = ctrl.m_PortType == KD_PORT_USB;
    CUsbDevice hub;
    // The KD_PORT_USB port type searches for kFtdiPrinterId; any other port type searches for the
    // printer class id.
    hub.SetSearchPattern(ftdi ? std::string_view(kFtdiPrinterId) : orvpw::transport::kPrinterUsbId);
    UsbHubRecord records[CUsbDevice::kMaxRecords];
    int count = 0;
    const int found = hub.MySearchOrvDevice(records, &count);
    KD_Log2("[PCSC] ORV_MySearchOrvDevice(), nDevsCount = %d, bRet = %d", count, found);
    for (int i = 0; i < count; ++i)
        KD_Log2("[PCSC] [USB] %d: %X, %s, %s", i, records[i].locId, records[i].instanceId, records[i].objectName);
    // The printer's own place: the open device of the printer class, or the FTDI printer of
    // the open serial number (the first found when neither is known).
    uint32_t printer = 0;
    const UsbTreeDevice* open =
        ftdi ? nullptr : orvpw::transport::FindUsbBySysName(hub.Tree(), ctrl.m_UsbDevice.OpenUsbDevice());
    if (open != nullptr)
        printer = open->location;
    else
        printer = KD_SCardPrinterInRecords(records, count, ftdi ? ctrl.m_FtdiDevice.PortName() : std::string());
    // Slot 00 of each reader; socket 1 follows from the reader chosen.
    std::vector<std::string> candidates;
    std::vector<int> indexes;
    for (size_t i = 0; i < m_Readers.size(); ++i) {
        if (KD_SCardSlot(m_Readers[i]) != "00") continue;
        candidates.push_back(m_Readers[i]);
        indexes.push_back(static_cast<int>(i));
    }
    const int chosen = KD_SCardReaderForPrinter(candidates, printer, hub.Tree(), channelReader);
    KD_Log2("[PCSC] KD_SCardSearch - printer LocID: %Xh, reader %d", printer, chosen);
    // Maps the position among the candidates back to m_Readers. For example, candidates taken from
    // indexes {0, 2} with chosen 1 give 2.
    return chosen < 0 ? -1 : indexes[static_cast<size_t>(chosen)];
}

// Depends on the last search's index. An empty string comes back when no index is valid, for
// sockets other than 0 and 1, and for socket 1 when the sibling is not listed.
std::string CSCardmgr::SocketReader(int cno) const {
    if (m_ReaderIndex < 0 || m_ReaderIndex >= static_cast<int>(m_Readers.size())) return {};
    const std::string& reader = m_Readers[m_ReaderIndex];
    if (cno == 0) return reader;
    if (cno != 1 || !HasSlotField(reader)) return {};
    // Socket 1 is the second slot of the same reader, never the card station's card.
    const std::string wanted = KD_SCardBaseName(reader) + "01";
    const auto found = std::find(m_AllReaders.begin(), m_AllReaders.end(), wanted);
    return found == m_AllReaders.end() ? std::string() : *found;
}

// Returns success with an empty ATR when the wait ends without the card both present and in use;
// KD_SCardConnectEx turns that into kNoSmartCard.
scard::Result CSCardmgr::ReadAtr(const std::string& reader, ChipBytes* atr) {
    atr->clear();
    if (m_Context == 0 || m_Card == 0) return scard::kInvalidHandle;
    // Wait until the reader shows the card present and in use, within atrWaitMs in all.
    const uint32_t wanted = scard::kStatePresent | scard::kStateInUse;
    const uint32_t started = orvpw::platform::TickCount();
    scard::ReaderState state;
    // Starts from state 0 and then passes the last state seen, so each call waits for a change
    // from it.
    uint32_t known = 0;
    while (true) {
        const uint32_t waited = orvpw::platform::TickCount() - started;
        if (waited > waits.atrWaitMs) return scard::kSuccess;
        // Waits in steps of at most 3000 ms within atrWaitMs. With 5000 ms, the first step is 3000
        // and the next, about 3000 ms later, is 2000. The check above keeps the subtraction from
        // wrapping.
        const uint32_t step = std::min(kStatusWaitMs, waits.atrWaitMs - waited);
        const scard::Result result = scard::GetStatusChange(m_Context, reader, known, step, &state);
        if (result == scard::kTimeout) return scard::kSuccess;
        if (result != scard::kSuccess) return result;
        if ((state.eventState & wanted) == wanted) break;
        known = state.eventState;
    }
    atr->assign(state.atr.begin(), state.atr.end());
    return scard::kSuccess;
}

// Unpowers a memory card and leaves any other card powered. The handle and socket are reset even
// when the platform call fails, and that call's result is returned.
scard::Result CSCardmgr::KD_SCardDisconnect() {
    scard::Result result = scard::kSuccess;
    if (m_nCardType != 0) {
        // The release runs only with a loaded library and a registered release. It must come
        // before the unpower, while m_Card still holds the handle it uses.
        if (m_MemoryLibrary != nullptr && g_MemoryRelease != nullptr) {
            KD_Log2("[PCSC] KD_SCardDisconnect - GSC PowerDown and Close (Memory Card)");
            g_MemoryRelease(*this);
        }
        KD_Log2("[PCSC] SCardDisconnect - SCARD_UNPOWER_CARD (Memory Card)");
        result = scard::Disconnect(m_Card, scard::kUnpowerCard);
    } else {
        KD_Log2("[PCSC] SCardDisconnect - SCARD_LEAVE_CARD");
        result = scard::Disconnect(m_Card, scard::kLeaveCard);
    }
    m_Card = 0;
    m_Socket = -1;
    if (m_DeviceKind == kDeviceDuali)
        KD_Log2("[PCSC] SCardDisconnect - %d: %s", m_ReaderIndex, m_ConnectedReader.c_str());
    else
        KD_Log2("[PCSC] SCardDisconnect - %d: %s, %s", m_ReaderIndex, m_ConnectedReader.c_str(),
                m_ConnectedReader.c_str());
    m_ConnectedReader.clear();
    return result;
}

// Closes any open card first, then connects with up to kConnectAttempts tries. Messages are pumped
// for waits.connectRetryMs between tries but not after the last, and the last try's result is
// returned.
scard::Result CSCardmgr::KD_SCardConnectEx(const std::string& reader, uint32_t shareMode, ChipBytes* atr) {
    atr->clear();
    KD_Log2("[PCSC] KD_SCardConnectEx - %d: %s, %s", m_ReaderIndex, reader.c_str(), reader.c_str());
    if (m_Card != 0) {
        KD_Log2("[PCSC] KD_SCardConnectEx - KD_SCardDisconnect");
        KD_SCardDisconnect();
    }
    scard::Result result = EnsureContext();
    if (result != scard::kSuccess) return result;
    // A direct share asks for no protocol, and contactless readers are offered both T=0 and T=1.
    // Internal CPU cards get the protocol their current ATR asks for.
    uint32_t preferred = scard::kProtocolNone;
    if (shareMode == scard::kShareDirect) {
        KD_Log2("[PCSC] SCardConnect - Memory Card : %d, %d", shareMode, preferred);
    } else if (m_DeviceKind == kDeviceDuali) {
        preferred = scard::kProtocolT0 | scard::kProtocolT1;
    } else {
        // The card's ATR as the reader sees it now decides the protocol asked first.
        scard::ReaderState state;
        ChipBytes seen;
        if (scard::GetStatusChange(m_Context, reader, 0, 0, &state) == scard::kSuccess)
            seen.assign(state.atr.begin(), state.atr.end());
        preferred = AtrAsksT1(seen) ? scard::kProtocolT1 : scard::kProtocolT0;
        LogAtrStructure(seen);
        KD_Log2("[PCSC] SCardConnect - CPU Card : %d, %d", shareMode, preferred);
    }
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        uint32_t active = 0;
        result = scard::Connect(m_Context, reader, shareMode, preferred, &m_Card, &active);
        KD_Log2("[PCSC] SCardConnect - lReturn = %X, dwShareMode = %d, dwPreferedProtocol = %d", result, shareMode,
                preferred);
        // A protocol mismatch switches the next try to T=1.
        if (result == scard::kProtocolMismatch) {
            preferred = scard::kProtocolT1;
        } else if (result == scard::kSuccess) {
            // Any active protocol other than T=1 is recorded as T=0 for Transmit.
            m_Protocol = active == scard::kProtocolT1 ? scard::kProtocolT1 : scard::kProtocolT0;
            m_ConnectedReader = reader;
            if (shareMode == scard::kShareDirect) return result;
            result = ReadAtr(reader, atr);
            // A shared connection counts only with a nonempty ATR. An empty one becomes
            // kNoSmartCard, the handle is dropped and the next try starts over.
            if (result == scard::kSuccess && !atr->empty()) return result;
            if (result == scard::kSuccess) result = scard::kNoSmartCard;
            KD_SCardDisconnect();
        }
        if (attempt + 1 < kConnectAttempts) KD_PumpMessages(waits.connectRetryMs);
    }
    return result;
}

// Every PC/SC failure also invalidates the search, so the next KD_SCardSearch with rescan lists
// the readers again.
int CSCardmgr::Fail(CKDCtrl& ctrl, const char* operation, scard::Result code) {
    m_SearchValid = false;
    m_LastCode = code;
    KD_Log1("[PCSC] %s - %s", operation, KD_SCardText(code).c_str());
    return ctrl.SetStatus(KD_SCardStatus(code));
}

int CSCardmgr::KD_SCardOpenEx(CKDCtrl& ctrl, int cno, int cardType, ChipBytes* atr) {
    atr->clear();
    // The card connected now goes with its own card type (a memory card's library with it).
    if (m_Card != 0) KD_SCardDisconnect();
    // Set before connecting, so both the share mode below and a later disconnect follow the new
    // type.
    SetCardType(cardType);
    m_DeviceKind = kDeviceInternal;
    // Needs a successful search first; socket 0 is the chosen reader and socket 1 its sibling
    // slot.
    const std::string reader = SocketReader(cno);
    if (reader.empty()) {
        KD_Log1("[PCSC] KD_SCardOpenEx - socket %d has no reader", cno);
        return ctrl.SetStatus(ERR_DEV_NOT_FOUND);
    }
    // A nonzero card type means a memory card, which connects with a direct share; CPU cards
    // connect shared.
    const scard::Result result =
        KD_SCardConnectEx(reader, cardType != 0 ? scard::kShareDirect : scard::kShareShared, atr);
    if (result != scard::kSuccess) {
        atr->clear();
        return Fail(ctrl, "KD_SCardOpenEx", result);
    }
    // KD_SCardTransmit checks a caller's socket against m_Socket.
    m_Socket = cno;
    if (!atr->empty()) KD_LogDump(atr->data(), static_cast<int>(atr->size()), DUMP_PLAIN, "ATR");
    return ctrl.SetStatus(ERR_KD_OK);
}

int CSCardmgr::KD_SCardClose(CKDCtrl& ctrl) {
    if (m_Card == 0) return ctrl.SetStatus(ERR_KD_OK);
    const scard::Result result = KD_SCardDisconnect();
    // A handle the service already dropped is closed all the same.
    if (result == scard::kSuccess || result == 6 || result == scard::kInvalidHandle) return ctrl.SetStatus(ERR_KD_OK);
    return Fail(ctrl, "KD_SCardClose", result);
}

int CSCardmgr::KD_SCardTransmit(CKDCtrl& ctrl, int cno, const uint8_t* apdu, size_t length, ChipBytes* answer) {
    answer->clear();
    // A nonnegative cno must be the connected socket. A negative cno is accepted only on a
    // contactless connection from DualiOpen.
    if (m_Card == 0 || (cno >= 0 && m_Socket != cno) || (cno < 0 && m_DeviceKind != kDeviceDuali)) {
        KD_Log1("[PCSC] KD_SCardTransmit - no card connected on this reader");
        return ctrl.SetStatus(KD_SCardStatus(scard::kUnpoweredCard));
    }
    KD_LogDump(apdu, static_cast<int>(length), DUMP_IC_CMD);
    std::vector<uint8_t> received;
    // The answer is received whole (up to an extended answer); a longer one fails cleanly.
    const scard::Result result = scard::Transmit(m_Card, m_Protocol, apdu, length, kMaxChipResponse, &received);
    if (result != scard::kSuccess) return Fail(ctrl, "KD_SCardTransmit", result);
    if (received.size() < 2) {
        // No status word: the card left during the exchange, or answered garbage.
        m_SearchValid = false;
        KD_Log1("[PCSC] KD_SCardTransmit - answer of %d bytes has no status word", static_cast<int>(received.size()));
        orvpw::api::crypto::Wipe(received.data(), received.size());
        return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    }
    answer->assign(received.begin(), received.end());
    // The local copy is wiped once copied, just as on the short-answer path.
    orvpw::api::crypto::Wipe(received.data(), received.size());
    KD_LogDump(answer->data(), static_cast<int>(answer->size()), DUMP_RESPONSE);
    return ctrl.SetStatus(ERR_KD_OK);
}

// Connects the first contactless reader listed, shared, in place of any internal connection.
// m_Socket stays -1, so KD_SCardTransmit reaches this card only with a negative socket.
int CSCardmgr::DualiOpen(CKDCtrl& ctrl, ChipBytes* atr) {
    atr->clear();
    scard::Result result = ListDualiReaders();
    for (size_t i = 0; i < m_DualiReaders.size(); ++i)
        KD_Log2("[PCSC] Device : %d - %s", static_cast<int>(i), m_DualiReaders[i].c_str());
    if (result != scard::kSuccess) return Fail(ctrl, "DualiOpen", result);
    if (m_DualiReaders.empty()) {
        KD_Log1("[PCSC] Device : 0 - no contactless reader");
        return ctrl.SetStatus(ERR_DEV_NOT_FOUND);
    }
    if (m_Card != 0) KD_SCardDisconnect();
    SetCardType(0);
    m_DeviceKind = kDeviceDuali;
    result = KD_SCardConnectEx(m_DualiReaders.front(), scard::kShareShared, atr);
    if (result != scard::kSuccess) {
        KD_Log2("Fail Connect SCard %X", result);
        // Reverting the kind keeps KD_SCardDisconnect and KD_SCardTransmit from taking the
        // contactless branch afterwards.
        m_DeviceKind = kDeviceInternal;
        return Fail(ctrl, "DualiOpen", result);
    }
    KD_Log2("Success Connect SCard");
    LogAtrStructure(*atr);
    return ctrl.SetStatus(ERR_KD_OK);
}
