/*
 * ORVGSC: the memory-card library. Synchronous memory cards (main memory, protection bits,
 * security memory with an error counter and verification data) in a PC/SC reader, reached
 * through the card handle of a direct connection. ORVPW loads a library with these entry
 * points by name at run time: libGSC.so, then libORVGSC.so (this one).
 *
 * Card types: 1 (2-wire bus: 256 bytes, 32 protection bits, 3 code bytes) and 2 (3-wire bus:
 * 1024 bytes, a protection bit per byte, 2 code bytes); others give ORVGSC_CARD_UNSUPPORTED.
 * The card's lines are driven with the reader's escape commands (SCardControl with the CCID
 * escape SCARD_CTL_CODE(1); the reader's driver must allow escapes).
 *
 * Every entry point returns one of the result codes below. Reads: *bufLen holds the buffer's
 * size on entry and the bytes written on return; a buffer too small gives
 * ORVGSC_INSUFFICIENT_BUFFER and nothing is written.
 */
#ifndef ORVGSC_H
#define ORVGSC_H

#include <PCSC/winscard.h>

#define ORVGSC_API __attribute__((visibility("default")))

#define ORVGSC_SUCCESS 0
#define ORVGSC_INVALID_HANDLE 1
#define ORVGSC_NO_SERVICE 2
#define ORVGSC_INVALID_PARAMETERS 3
#define ORVGSC_NO_READERS 4
#define ORVGSC_NO_SMARTCARD 5
#define ORVGSC_CARD_UNSUPPORTED 6
#define ORVGSC_UNKNOWN_CARD 7
#define ORVGSC_INSUFFICIENT_BUFFER 8
#define ORVGSC_PROTOCOL_NOT_SUPPORTED 9
#define ORVGSC_WRITE_ERROR 10
#define ORVGSC_INVALID_ADDRESS 11
#define ORVGSC_INVALID_LENGTH 12
#define ORVGSC_NO_ACCESS 13
#define ORVGSC_WRONG_PASSWORD 14
#define ORVGSC_UNKNOWN_ERROR 15
#define ORVGSC_INVALID_FIRMWARE_ANSWER 16
#define ORVGSC_EARLY_END_OF_FILE 17

#ifdef __cplusplus
extern "C" {
#endif

/* Session start and end on the card handle. */
ORVGSC_API LONG GCSInit(SCARDHANDLE hCard);
ORVGSC_API LONG GCSClose(SCARDHANDLE hCard);
/* Resets the card: its ATR (4 bytes) into atr, *len = size on entry, bytes on return. */
ORVGSC_API LONG GSCPowerUp(SCARDHANDLE hCard, BYTE* atr, DWORD* len);
ORVGSC_API LONG GSCPowerDown(SCARDHANDLE hCard);
/* Writes len bytes at addr of the main memory, protection bits, security memory. */
ORVGSC_API LONG GSCWrite(SCARDHANDLE hCard, BYTE type, BYTE sub, DWORD addr, const BYTE* data, DWORD len);
ORVGSC_API LONG GSCWriteProtectionBits(SCARDHANDLE hCard, BYTE type, BYTE sub, DWORD addr, const BYTE* data,
                                       DWORD len);
ORVGSC_API LONG GSCWriteSecurityMemory(SCARDHANDLE hCard, BYTE type, BYTE sub, DWORD addr, const BYTE* data,
                                       DWORD len);
/* Reads len bytes at addr (protection bits: type 1 the 4 bytes of bits, type 2 the 32 bytes
   of bits of the block holding addr; security memory: 4 bytes type 1, 3 bytes type 2). */
ORVGSC_API LONG GSCRead(SCARDHANDLE hCard, BYTE type, BYTE sub, DWORD addr, DWORD len, BYTE* buf, DWORD* bufLen);
ORVGSC_API LONG GSCReadProtectionBits(SCARDHANDLE hCard, BYTE type, BYTE sub, DWORD addr, DWORD len, BYTE* buf,
                                      DWORD* bufLen);
ORVGSC_API LONG GSCReadSecurityMemory(SCARDHANDLE hCard, BYTE type, BYTE sub, DWORD addr, DWORD len, BYTE* buf,
                                      DWORD* bufLen);
/* Presents the verification code: ORVGSC_WRONG_PASSWORD when the card rejected it (one
   attempt spent), ORVGSC_NO_ACCESS when no attempt is left. */
ORVGSC_API LONG GSCVerify(SCARDHANDLE hCard, BYTE type, DWORD codeLen, const BYTE* code);
/* Not carried for card types 1 and 2: ORVGSC_CARD_UNSUPPORTED. */
ORVGSC_API LONG GSCErase(SCARDHANDLE hCard, BYTE type, BYTE sub, DWORD addr, DWORD len);
ORVGSC_API LONG GSCRestore(SCARDHANDLE hCard, BYTE type, BYTE sub);

#ifdef __cplusplus
}
#endif

#endif /* ORVGSC_H */
