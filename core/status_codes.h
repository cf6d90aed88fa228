// Status codes the core sets itself. One space is shared by printer error numbers,
// transport errors (1000 + driver status) and the library's own checks.
#pragma once

inline constexpr int ERR_KD_OK = 0;
inline constexpr int ERR_KD_WORKING = 3;
inline constexpr int ERR_KD_USB_TIME_OUT = 4;        // no or late answer
inline constexpr int ERR_KD_RESPONSE_FRAME = 5;      // malformed answer
inline constexpr int ERR_KD_BARCODE_LIBRARY = 7;    // barcode library or its entry point missing
inline constexpr int ERR_KD_NACK = 9;
inline constexpr int ERR_KD_COMMAND_ERROR = 20;      // command not valid / not in this generation / firmware too old
inline constexpr int ERR_KD_PARAMETER_ERROR = 21;
inline constexpr int ERR_KD_CLEAR_NOT_NEEDED = 22;
inline constexpr int ERR_KD_RIBBON_NEAR_END = 35;    // a warning: counts as success in an exchange
// Printer error numbers the control exports look at or the simulator raises.
inline constexpr int ERR_KD_TPH_OPEN = 10;           // print-head cover open
inline constexpr int ERR_KD_CARD_JAM = 12;
inline constexpr int ERR_KD_CARD_INPUT_TIMEOUT = 34; // no card came from the hopper
inline constexpr int ERR_KD_RIBBON_FINISHED = 36;    // no usable ribbon
inline constexpr int ERR_KD_RF_TAG_TIMEOUT = 41;     // ribbon reads: a bad answer frame
inline constexpr int ERR_KD_CHANGER_RESPONSE_TIMEOUT = 50;
inline constexpr int ERR_KD_CHANGER_SEND_TIMEOUT = 51;
inline constexpr int ERR_KD_MS_TRACK_DATA = 69;     // the shown code of the folded form "60"
// Password, lock and data encryption.
inline constexpr int ERR_KD_PRINTER_LOCKED = 43;
inline constexpr int ERR_KD_TRIPLE_DES = 44;         // also: the library could not encrypt or decrypt
inline constexpr int ERR_KD_PASSWORD = 45;
inline constexpr int ERR_KD_PRINTER_NOT_LOCKED = 72;
inline constexpr int ERR_KD_FUNCTION_NOT_SUPPORTED = 98;
// Magnetic stripe.
inline constexpr int ERR_KD_MS_ENCODER = 24;         // also: writing started with no track
inline constexpr int ERR_KD_MS_NO_DATA = 37;         // the stripe holds no data
inline constexpr int ERR_KD_MS_TRACK_NUMBER = 60;    // no track selected
inline constexpr int ERR_KD_MS_DATA_TRACK1 = 61;     // 62, 63: tracks 2 and 3
inline constexpr int ERR_KD_MS_LENGTH_TRACK1 = 64;   // 65, 66: tracks 2 and 3
inline constexpr int ERR_KD_MS_DATA_JIS = 67;
inline constexpr int ERR_KD_MS_LENGTH_JIS = 68;
inline constexpr int ERR_KD_IMAGE_PROCESS = 70;      // also the shown code of the folded form "70"
inline constexpr int ERR_KD_BUFFER = 70;
inline constexpr int ERR_KD_FILE = 71;
inline constexpr int ERR_KD_NOT_SUPPORTED = 98;       // function not supported
inline constexpr int ERR_KD_UNKNOWN_STATUS_WORD = 99;
// Contactless (RF) module statuses.
inline constexpr int ERR_KD_RF_OPERATING = 81;       // the module could not do the command
inline constexpr int ERR_KD_RF_LENGTH = 82;
inline constexpr int ERR_KD_RF_BCC = 83;
inline constexpr int ERR_KD_RF_TIMEOUT = 84;         // the card did not answer in time
inline constexpr int ERR_KD_RF_OVERLAP = 88;         // more than one card in the field
inline constexpr int ERR_KD_RF_NO_RESPONSE = 89;     // module firmware without the command
inline constexpr int ERR_KD_HOPPER_EMPTY_WARNING = 181;
inline constexpr int ERR_KD_WARNING_233 = 233;
inline constexpr int ERR_KD_PJS_203 = 203;
// Contact-card reader: the reader's own error bytes (GemCore Serial status, CCID bError).
inline constexpr int ERR_IC_UNKNOWN_COMMAND = 121;
inline constexpr int ERR_IC_IMPOSSIBLE_OPERATION = 122;
inline constexpr int ERR_IC_INCORRECT_ARGUMENTS = 123;
inline constexpr int ERR_IC_READER_COMMAND_UNKNOWN = 124;
inline constexpr int ERR_IC_RESPONSE_TOO_LONG = 125;
inline constexpr int ERR_IC_RESET_RESPONSE = 126;
inline constexpr int ERR_IC_MESSAGE_TOO_LONG = 127;
inline constexpr int ERR_IC_BYTE_READ = 128;
inline constexpr int ERR_IC_CARD_POWERED_DOWN = 129;
inline constexpr int ERR_IC_INCORRECT_PARAMETER = 130;
inline constexpr int ERR_IC_TCK_INCORRECT = 131;
inline constexpr int ERR_IC_RESET_RESPONSE_ERROR = 132;
inline constexpr int ERR_IC_CARD_PROTOCOL = 133;
inline constexpr int ERR_IC_CARD_MALFUNCTION = 134;
inline constexpr int ERR_IC_PARITY = 135;
inline constexpr int ERR_IC_CARD_ABORTED_CHAINING = 136;
inline constexpr int ERR_IC_READER_ABORTED_CHAINING = 137;
inline constexpr int ERR_IC_RESYNCH_DONE = 138;
inline constexpr int ERR_IC_PPS = 139;
inline constexpr int ERR_IC_ALREADY_POWERED = 140;
inline constexpr int ERR_IC_PC_LINK_NOT_SUPPORTED = 141;
inline constexpr int ERR_IC_INVALID_PROCEDURE_BYTE = 142;
inline constexpr int ERR_IC_EXCHANGE_INTERRUPTED = 143;
inline constexpr int ERR_IC_CARD_STATUS_WORD = 145;
inline constexpr int ERR_IC_CARD_REMOVED = 146;
inline constexpr int ERR_IC_SHORT_CIRCUIT = 147;
inline constexpr int ERR_IC_CARD_MISSING = 148;
inline constexpr int ERR_IC_WRONG_COMMAND_LENGTH = 149;
inline constexpr int ERR_IC_INVALID_SLOT = 150;
inline constexpr int ERR_IC_INVALID_BYTE = 151;
inline constexpr int ERR_IC_ATR_TOO_LONG = 153;
inline constexpr int ERR_IC_WRONG_APDU_LENGTH = 154;
inline constexpr int ERR_IC_INVALID_TS = 155;
inline constexpr int ERR_IC_DATA_WHILE_SENDING = 156;
inline constexpr int ERR_IC_CARD_MUTE = 157;
inline constexpr int ERR_IC_UNDEFINED = 159;
inline constexpr int ERR_IC_IFS_NEGOTIATION = 254;   // the card did not confirm our IFSD
// Memory cards ("[ICMEM] ..." messages).
inline constexpr int ERR_MEM_INVALID_HANDLE = 160;
inline constexpr int ERR_MEM_INVALID_PARAMETERS = 161;
inline constexpr int ERR_MEM_INVALID_LENGTH = 162;
inline constexpr int ERR_MEM_INVALID_ADDRESS = 163;
inline constexpr int ERR_MEM_EARLY_END = 164;
inline constexpr int ERR_MEM_PROTOCOL = 165;          // also: no route to the card, reader kinds unknown
inline constexpr int ERR_MEM_NO_READER = 166;
inline constexpr int ERR_MEM_UNKNOWN_CARD = 167;      // no ATR (the first byte 00h or FFh)
inline constexpr int ERR_MEM_UNKNOWN_ERROR = 168;
inline constexpr int ERR_MEM_CARD_UNSUPPORTED = 169;
inline constexpr int ERR_MEM_BUFFER = 170;
inline constexpr int ERR_MEM_NO_CARD = 171;
inline constexpr int ERR_MEM_NO_ACCESS = 172;         // also: the card is locked
inline constexpr int ERR_MEM_WRITE = 173;             // the card did not take the bytes
inline constexpr int ERR_MEM_WRONG_PASSWORD = 174;
inline constexpr int ERR_MEM_NO_SERVICE = 175;
inline constexpr int ERR_MEM_FIRMWARE_ANSWER = 176;
inline constexpr int ERR_DEV_OK = 1000;
inline constexpr int ERR_DEV_INVALID_HANDLE = 1001;
inline constexpr int ERR_DEV_NOT_FOUND = 1002;
inline constexpr int ERR_DEV_NOT_OPENED = 1003;
inline constexpr int ERR_DEV_IO_ERROR = 1004;
inline constexpr int ERR_DEV_NO_LIST_ENTRY = 1006;  // no device at that list position
inline constexpr int ERR_DEV_LAST_TRANSPORT = 1040;
// Numeric two-character forms that stand for a group of codes ("60", "70", "00").
inline constexpr int KD_FORM_MS_GROUP = 0x3630;      // 13872: codes 60 to 68
inline constexpr int KD_FORM_IMAGE_GROUP = 0x3730;   // 14128: codes 70 and 71
inline constexpr int KD_FORM_SUCCESS = 0x3030;       // 12336
inline constexpr int KD_FORM_UNKNOWN = 0xFFFF;       // a code without a two-character form

inline bool KD_IsTransportError(int status) { return status >= 1001 && status <= 1040; }
// Statuses the exchange treats as success: warnings that do not stop a command.
inline bool KD_IsSuccessLike(int status) {
    return status == 0 || status == 35 || status == 181 || status == 233 || status == 1000;
}
