// The application side of a simulated smart card: a small ISO/IEC 7816-4 file system that
// answers command APDUs with response APDUs. It knows nothing of readers, printers or
// transmission protocols, so the contact sockets and the contactless cards of the simulated
// printer share it: a reader model hands it the APDU it carried and sends back the answer.
//
//   orvpw::sim::ApduCard card;                        // the default file system below
//   std::vector<uint8_t> answer = card.Process({0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00});
//   // answer == {0x61, 0x0F}: the FCI waits for GET RESPONSE
//
// Commands (CLA 00h to 0Fh; short and extended length):
//   SELECT (A4)          P1 00 by file identifier (empty data or 3F00: the MF), 01 child DF,
//                        02 EF of the current DF, 03 parent DF, 04 by DF name (the data is
//                        the name or its start), 08 path from the MF, 09 path from the
//                        current DF. P2 00 answers the FCI, 04 the FCP, 0C nothing.
//   READ BINARY (B0)     offset P1 P2 (15 bits) in the current EF, Le bytes.
//   UPDATE BINARY (D6)   offset P1 P2 in the current EF, the data replaces bytes there.
//   GET RESPONSE (C0)    the response data a command left waiting (P1 P2 00 00).
// Response data that a command without Le produces waits for GET RESPONSE and the card
// answers 61xx (xx: the bytes waiting, 00 for 256 or more), as a T=0 card does. A short Le
// above the bytes available gets 6Cxx (xx: the bytes available) when wrong_length_hint is set.
//
// File identifiers are unique in the whole tree (a simplification the simulator can afford).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvpw::sim {

// Status words the card answers.
inline constexpr uint16_t kSwSuccess = 0x9000;
inline constexpr uint16_t kSwEndOfFile = 0x6282;        // fewer bytes than asked for
inline constexpr uint16_t kSwWrongLength = 0x6700;
inline constexpr uint16_t kSwNotAllowed = 0x6982;       // security status: the file is read-only
inline constexpr uint16_t kSwNoResponseWaiting = 0x6985;
inline constexpr uint16_t kSwNoCurrentEf = 0x6986;
inline constexpr uint16_t kSwWrongData = 0x6A80;
inline constexpr uint16_t kSwFileNotFound = 0x6A82;
inline constexpr uint16_t kSwWrongP1P2 = 0x6A86;
inline constexpr uint16_t kSwOffsetOutside = 0x6B00;
inline constexpr uint16_t kSwInsNotSupported = 0x6D00;
inline constexpr uint16_t kSwClaNotSupported = 0x6E00;

inline constexpr uint16_t kMasterFileId = 0x3F00;

struct ApduFile {
    uint16_t id = 0;
    uint16_t parent = kMasterFileId;  // the DF that holds it (the MF holds itself)
    bool dedicated = false;           // a DF (holds files) rather than an EF (holds bytes)
    std::vector<uint8_t> name;        // DF name (application identifier), may be empty
    std::vector<uint8_t> data;        // EF contents; their size is the file size
    bool read_only = false;
};

// Name of the default application DF (a proprietary identifier: category F).
inline const std::vector<uint8_t>& DefaultApplicationName() {
    static const std::vector<uint8_t> name = {0xF0, 0x4F, 0x52, 0x56, 0x50, 0x57, 0x01};
    return name;
}

// The default tree:
//   3F00 MF
//     2F00 EF  16 bytes, read-only: 61 0B 4F 07 <application name> 50 00 ... (a DIR entry)
//     0001 EF  32 bytes of 00h, writable
//     5000 DF  named DefaultApplicationName()
//       5001 EF  400 bytes (byte i = i mod 256), writable: long enough for extended reads
//       5002 EF  "ORVPW SIMULATED CARD", read-only
std::vector<ApduFile> DefaultApduFiles();

class ApduCard {
public:
    ApduCard();  // DefaultApduFiles()
    explicit ApduCard(std::vector<ApduFile> files);  // an MF (3F00) is added when missing

    // Answers one command APDU: response data, then SW1 SW2. Never throws on any input.
    std::vector<uint8_t> Process(const uint8_t* apdu, size_t length);
    std::vector<uint8_t> Process(const std::vector<uint8_t>& apdu) {
        return Process(apdu.data(), apdu.size());
    }

    // A reset of the card: the MF is selected, no EF, waiting response data is dropped.
    void Reset();

    const ApduFile* Find(uint16_t id) const;
    ApduFile* Find(uint16_t id);
    const std::vector<ApduFile>& Files() const { return files_; }
    // Adds the file, or replaces the one with the same identifier.
    void AddFile(ApduFile file);

    uint16_t CurrentDf() const { return current_df_; }
    // The current EF, or 0 when none is selected.
    uint16_t CurrentEf() const { return current_ef_; }
    size_t Waiting() const { return waiting_.size(); }  // bytes left for GET RESPONSE

    // A short Le above the bytes available is answered 6Cxx (false: the bytes there are
    // and 9000, or 6282 for READ BINARY).
    bool wrong_length_hint = true;
    // Commands answered since construction.
    uint32_t commands = 0;

private:
    struct Parsed;
    std::vector<uint8_t> Select(const Parsed& command);
    std::vector<uint8_t> ReadBinary(const Parsed& command);
    std::vector<uint8_t> UpdateBinary(const Parsed& command);
    std::vector<uint8_t> GetResponse(const Parsed& command);
    std::vector<uint8_t> Deliver(std::vector<uint8_t> data, const Parsed& command);
    std::vector<uint8_t> ControlInformation(const ApduFile& file) const;
    const ApduFile* FindChild(uint16_t parent, uint16_t id, int kind) const;

    std::vector<ApduFile> files_;
    uint16_t current_df_ = kMasterFileId;
    uint16_t current_ef_ = 0;
    std::vector<uint8_t> waiting_;
};

}  // namespace orvpw::sim
