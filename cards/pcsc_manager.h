// The reader manager of the PC's smart-card service: finds the printer's own readers among
// the service's readers, connects to CPU and memory cards, reads the ATR, exchanges APDUs and
// disconnects. One instance lives as long as the process (KD_SCardMgr()).
//
// Reader names follow the service's form "NAME [interface] (serial) NN SS" (NN reader
// number, SS slot). The printer's reader is the first listed reader whose name holds the
// [PCSC] ReaderName text of ORVPW.INI, else one of the internal-reader fragments; socket 0
// is its slot 00, socket 1 the slot 01 of the same reader (no slot 01: socket 1 stays on
// the printer's own frames). A printer on USB (the printer class, or one of several FTDI
// printers) takes the one of those readers whose USB device hangs below the hub the
// printer is plugged into. The contactless reader of RF device 4 is the first reader
// whose name holds "DE-ABCM".
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cards/chip_bytes.h"
#include "platform/smart_card.h"
#include "transport/usb_hub.h"

class CKDCtrl;
struct KD_MemoryCardLibrary;

class CSCardmgr {
public:
    CSCardmgr();
    virtual ~CSCardmgr();
    CSCardmgr(const CSCardmgr&) = delete;
    CSCardmgr& operator=(const CSCardmgr&) = delete;

    static constexpr int kDeviceInternal = 0;
    static constexpr int kDeviceDuali = 4;

    // Lists the internal readers again (a new context every time); the PC/SC code.
    orvpw::platform::scard::Result ListInternalReaders(const std::string& overrideName);
    orvpw::platform::scard::Result ListDualiReaders();

    // 0 when the printer's reader is known, else 1002 (rescan: list the readers again).
    int KD_SCardSearch(CKDCtrl& ctrl, int rescan);
    // The reader name socket cno (0 or 1) reaches, empty when it is not on the service.
    std::string SocketReader(int cno) const;

    // Connects socket cno's card (m_nCardType 0: CPU card, shared; else memory card,
    // direct) and returns its ATR; the mapped status.
    int KD_SCardOpenEx(CKDCtrl& ctrl, int cno, int cardType, ChipBytes* atr);
    int KD_SCardClose(CKDCtrl& ctrl);
    // One APDU to the connected card of socket cno (or of the contactless reader, cno -1).
    int KD_SCardTransmit(CKDCtrl& ctrl, int cno, const uint8_t* apdu, size_t length, ChipBytes* answer);
    // RF device 4: list the contactless readers, connect the first, its ATR.
    int DualiOpen(CKDCtrl& ctrl, ChipBytes* atr);

    orvpw::platform::scard::Handle Card() const { return m_Card; }
    bool Connected() const { return m_Card != 0; }
    int ConnectedSocket() const { return m_Socket; }
    int DeviceKind() const { return m_DeviceKind; }
    void SetCardType(int cardType);
    int CardType() const { return m_nCardType; }
    const std::vector<std::string>& Readers() const { return m_Readers; }
    const std::vector<std::string>& AllReaders() const { return m_AllReaders; }
    int ReaderIndex() const { return m_ReaderIndex; }
    // The PC/SC code of the last failed call.
    orvpw::platform::scard::Result LastCode() const { return m_LastCode; }
    // Forgets the readers found (the next search lists again).
    void Forget();
    // The memory-card library the memory route loads for this card (null when none).
    KD_MemoryCardLibrary*& MemoryLibrary() { return m_MemoryLibrary; }

    // Reads a reader's channel ID attribute (4 bytes); false when the reader has none. By
    // default a direct connection to the reader asks the service.
    using ChannelReader = std::function<bool(const std::string& reader, std::vector<uint8_t>* value)>;
    ChannelReader channelReader;

    // Pauses in milliseconds; tests shorten them.
    struct Waits {
        uint32_t connectRetryMs = 50;
        uint32_t atrWaitMs = 5000;
        uint32_t listRetryMs = 100;
    } waits;

private:
    orvpw::platform::scard::Result EnsureContext();
    void ReleaseContext();
    orvpw::platform::scard::Result KD_SCardConnectEx(const std::string& reader, uint32_t shareMode, ChipBytes* atr);
    orvpw::platform::scard::Result KD_SCardDisconnect();
    orvpw::platform::scard::Result ReadAtr(const std::string& reader, ChipBytes* atr);
    // The reader of a printer on USB (see KD_SCardReaderForPrinter); -1 when none.
    int ReaderBelowPrinter(CKDCtrl& ctrl);
    bool ReadChannelId(const std::string& reader, std::vector<uint8_t>* value);
    // A failed call: the search is no longer trusted; logs the call and the text.
    int Fail(CKDCtrl& ctrl, const char* operation, orvpw::platform::scard::Result code);

    orvpw::platform::scard::Handle m_Context = 0;
    orvpw::platform::scard::Handle m_Card = 0;
    uint32_t m_Protocol = orvpw::platform::scard::kProtocolT0;
    int m_ReaderIndex = -1;
    std::vector<std::string> m_Readers;      // the printer's readers, slot-00 names first
    std::vector<std::string> m_ReaderIds;    // same index: the reader's id (its name)
    std::vector<std::string> m_AllReaders;   // every name of the last internal listing
    std::vector<std::string> m_DualiReaders;
    std::string m_ConnectedReader;
    int m_Socket = -1;
    int m_DeviceKind = kDeviceInternal;
    int m_nCardType = 0;
    bool m_SearchValid = false;
    orvpw::platform::scard::Result m_LastCode = 0;
    uint32_t m_RecordedLocation = 0;
    bool m_LocationRecorded = false;
    KD_MemoryCardLibrary* m_MemoryLibrary = nullptr;
};

CSCardmgr& KD_SCardMgr();

// The route a process chose for sockets 0 and 1 through ORVPW_PCSC_ROUTE: "printer" (the
// printer carries every frame), "pcsc" (the reader or nothing), else automatic.
enum class KD_SCardRoute { automatic, printer, pcsc };
KD_SCardRoute KD_SCardRouteChoice();

// PC/SC code to the library's status, and to the log text "Return = %08Xh : ...".
int KD_SCardStatus(orvpw::platform::scard::Result code);
std::string KD_SCardText(orvpw::platform::scard::Result code);

// Reader-name helpers: true when `name` holds one of the internal-reader fragments (any
// letter case); the name without its slot field and the slot ("00" when the name has no
// " NN SS" ending).
bool KD_SCardIsInternalName(const std::string& name);
bool KD_SCardNameHolds(const std::string& name, const std::string& fragment);
std::string KD_SCardBaseName(const std::string& name);
std::string KD_SCardSlot(const std::string& name);

// The USB bus and address a reader's channel ID names (0x0020BBDD, native byte order); false
// for another kind of channel or a value of another size.
bool KD_SCardUsbChannel(const std::vector<uint8_t>& value, int* bus, int* address);
// Index in `readers` of the one whose USB device (its channel ID resolved in `tree`) hangs
// below the hub of the printer at location `printer`, the nearest to the printer when
// several do (the first listed of equals); -1 when none does.
int KD_SCardReaderForPrinter(const std::vector<std::string>& readers, uint32_t printer,
                             const std::vector<orvpw::transport::UsbTreeDevice>& tree,
                             const CSCardmgr::ChannelReader& channelOf);
// The location of the printer to pair with a reader among the devices the hub search found:
// the one whose instance ID ends with the printer's serial number, else (serial unknown or not
// found) the first; 0 when there is none.
uint32_t KD_SCardPrinterInRecords(const orvpw::transport::UsbHubRecord* records, int count,
                                  const std::string& serial);

// Called when the memory-card library must be released (power-down, disconnect); set by the
// memory route.
using KD_MemoryLibraryRelease = void (*)(CSCardmgr& manager);
void KD_SCardSetMemoryRelease(KD_MemoryLibraryRelease release);
