/*
 * ORVPW: drives desktop direct-to-card printers.
 *
 * One printer controller per process; every printer export is synchronous and returns 0
 * on success and -1 on failure, leaving a status code in the controller (read it with the
 * status exports). Strings are 8-bit, UTF-8 in a UTF-8 locale. Caller buffers: where a
 * size is stated below, the library writes at most that many bytes (terminating zero
 * included).
 *
 * Each export with a LUM_ twin: LUM_<name> takes the same arguments and does the same.
 */
#ifndef ORVPW_H
#define ORVPW_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif

#if defined(_WIN32)
#  if defined(ORVPW_BUILDING)
#    define ORVPW_API __declspec(dllexport)
#  else
#    define ORVPW_API __declspec(dllimport)
#  endif
#else
#  define ORVPW_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Log and settings ------------------------------------------------------------ */

/* Writes the log to one file (path with folder), or switches the log off (NULL). Returns 0. */
ORVPW_API int SetLogPathFile(const char* pLogFile);
/* Daily log files pLogPath/pLogFile_YYYYMMDD.log keeping nMonth months (1..12); 0 = off.
   nMonth outside 0..12: -1, status 21. */
ORVPW_API int SetLogPathFileMonth(const char* pLogPath, const char* pLogFile, int nMonth);
/* Reads the command-set generation: 0 older text form, 1 newer framed form. */
ORVPW_API int GetKdclType(int* nType);
/* Sets the command-set generation (no range check). */
ORVPW_API int SetKdclType(int nType);
/* Tries per exchange, clamped to 1..5. */
ORVPW_API int SetRetryTimes(int nTimes);
/* Selects the port type (0 search, 1 FTDI, 2 serial, 4 FTDI scanner, 8 network (older
   boards), 16 USB device interface, 32 PC/SC, 64 USB scanner, 128 network (newer boards));
   a change closes the open port. */
ORVPW_API int SetConnectPort(int PortType);
/* Nonzero (the default): a printer export may open the printer by itself. */
ORVPW_API int SetOpenType(int OpenType);

/* ---- Open, close and identify ---------------------------------------------------- */

/* Opens a printer by name: an IPv4 address ("127.0.0.2") for the network, "COMn" for a
   serial port, a serial number or device name for USB; empty = the first printer found.
   iPortNum is ignored. */
ORVPW_API int OpenDevice(char* pName, int iPortNum);
/* As OpenDevice, with port-type flags (1000000h FTDI, 2000000h serial, 4000000h scanner,
   8000000h network, 100000h USB device interface, 400000h USB scanner, 200000h PC/SC,
   800000h newer network). With 1000000h a non-empty name is the serial number of the
   FTDI printer to open. */
ORVPW_API int OpenDeviceEx(char* pName, uint32_t dwFlags);
/* Opens by port-monitor port name ("IP_a.b.c.d", "COMn", "USB...", "ORVUSB"); NULL = the
   port entry of the spooler settings. Sets the retry count to 1. */
ORVPW_API int OpenPortName(wchar_t* pPortName);
/* Closes the open printer; iDeviceType is ignored. */
ORVPW_API int CloseDevice(int iDeviceType);
/* Closes the port (and unloads the USB driver library); nType is ignored. */
ORVPW_API int KD5_FreeLibrary(int nType);
/* Firmware version text (8 hex digits, newer printers) into pResult: 64 bytes. */
ORVPW_API int Get_PrinterInfo(char* pResult);
/* Version text (64 bytes), printer type and model (either pointer may be NULL). */
ORVPW_API int Get_PrinterInfoEx(char* pVersion, int* pType, int* pModel);
/* Restarts the printer and opens it again (waits 10 to 25 s). */
ORVPW_API int ResetDevice(void);

/* ---- Port selection and listing -------------------------------------------------- */

/* Device listing. dwFlags: transport bits 1000000h FTDI printers, 2000000h serial ports,
   4000000h FTDI scanners, 8000000h/800000h network boards, 100000h USB printer-class
   device interfaces, 200000h PC/SC, 400000h USB scanners (no transport bit or bit 31 set:
   USB printers); low four bits 0 = count into *pArg1, else *pArg1 is an index and pArg2
   (ORVPW_DEVICE_TEXT_SIZE bytes) receives 1 its name (serial port "\\.\COMn", network
   "a.b.c.d"), 2 its description, 3 its serial number, 4 its location ID (4 bytes).
   Network counts search by UDP discovery (settings of section "NETWORK" of ORVPW.INI,
   see README) and block for at least 2 s. FTDI printers are listed while the newer
   command set is selected (SetKdclType(1)); FTDI scanners always. On this platform the
   device-interface buses list as empty: count 0, status 1002. No device: -1, status 1002.
   FTDI devices are reached through a D2XX driver library: libftd2xx.so, libORVUSBXX.so or
   libKDUSBXX.so, first in the folder of libORVPW.so, then through the dynamic loader's
   search; none loads: status 1040. libORVUSBXX.so (installed beside libORVPW.so) is ours,
   over libftdi1; it answers FT_NOT_SUPPORTED (17) to FT_SetEventNotification,
   FT_GetEventStatus, FT_SetDeadmanTimeout, FT_SetResetPipeRetryCount, FT_Rescan,
   FT_Reload, FT_GetComPortNumber, FT_StopInTask and FT_RestartInTask, none of which the
   library needs. */
ORVPW_API int ListDevices(uint32_t* pArg1, char* pArg2, uint32_t dwFlags);
/* Selects nPortType (port types as SetConnectPort; a change closes the open port) and
   counts its devices into *pCount. */
ORVPW_API int GetConnectedDevices(int nPortType, uint32_t* pCount);
/* Name (pSerial) and description (pDescription) of device dwIndex of nPortType, each
   ORVPW_DEVICE_TEXT_SIZE bytes; both are cleared first. */
ORVPW_API int GetDeviceInformation(int nPortType, uint32_t dwIndex, char* pDescription, char* pSerial);
/* Interface path (ORVPW_DEVICE_PATH_SIZE bytes) of the USB device-interface printer whose
   serial number starts with pSerial; selects port type 16. An empty pSerial matches
   nothing. No match: -1, status 1002, empty path. */
ORVPW_API int GetDevicePath(const char* pSerial, char* pPath);
/* Board record (ORVPW_BOARD_RECORD_SIZE bytes) of network board *pCount into pBoard (may be
   NULL); *pCount receives the number of boards. Index 0 searches (up to 10 s); a higher
   index below the count is answered from the last search. Beyond the count: -1, 1002. */
ORVPW_API int GetNetworkBoard(int* pCount, uint8_t* pBoard);
/* Sends an edited board record (from GetNetworkBoard) to the board, which restarts; waits up
   to 40 s for it to answer again and re-opens an open network connection. A record whose
   MAC does not start 02h 5Bh C7h: -1, status 21, nothing sent. Not confirmed: 20 (1002 when
   no board was ever found). */
ORVPW_API int SetNetworkBoard(uint8_t* pBoard);
/* Stores the description that steers the USB search and selects the port type ("CARD
   PRINTER" or "LUMORA KD-5000": 1, "CARD SCANNER A" or "LUMORA SCANNER A": 4, "Smart Card
   Reader" or "USB Smart Card Reader": 32; case does not matter; others keep it). The plain
   name is exported only as this alias; C++ callers may use SetDescription below. */
ORVPW_API int LUM_SetDescription(char* pDescription);

/* ---- Status and messages --------------------------------------------------------- */

/* Status codes share one space: 0 success; 3..98 printer and library conditions (4 no
   answer, 5 bad answer, 20 command not valid or firmware too old, 21 parameter not valid);
   100..115 laminator; 121..176 contact-card reader and memory cards; 180..243 further
   printer conditions; 1000..1040 transport (1003 port not open). The two-character form
   (st0, st1) and its numeric form st0 * 256 + st1 are what printers report, e.g. "1","2"
   (3132h) for 12, card jammed. */

/* The last status as two characters; touches no printer. Either pointer may be NULL.
   Returns 0. */
ORVPW_API int Get_Status(char* st0, char* st1);
/* Asks the printer for its status (or, while another thread is exchanging with it, takes
   the last status) and returns it as two characters. Returns 0; a failure to reach the
   printer is the status itself (e.g. 1003). */
ORVPW_API int Get_StatusEx(char* st0, char* st1);
/* As Get_StatusEx, as the numeric form st0 * 256 + st1 (FFFFh: a code without a form). */
ORVPW_API int GetStatusCode(int* pStatus);
/* Clears the printer's error. -1 with status 20 when the printer cannot clear. */
ORVPW_API int DeviceErrorClear(void);
/* Message language (low 16 bits): 0409h English, 0412h Korean; the default follows the
   locale (LC_ALL, LC_MESSAGES, LANG). */
ORVPW_API int Set_LanguageID(int nLangID);
/* The text of a status into pMessage (ORVPW_STATUS_MESSAGE_SIZE bytes, UTF-8, always
   terminated). nStatus > 0: a numeric two-character form (e.g. 3132h); 0: the last status.
   nType: 0 short text, 1 long text, 2 long text (33 reads "No Changer Module Option"),
   3 English short text, 4 as 3 with the reading of 2. A file "orvmsg%04X.msg" (language
   ID) in the current folder, section [STATUS], key = code in decimal, value = short text
   "||" long text, overrides the built-in texts; orvmsg0409.msg is the fallback. Returns 0. */
ORVPW_API int Get_StatusMessage(int nStatus, int nType, char* pMessage);

/* ---- Card movement --------------------------------------------------------------- */

/* Option values of these exports are passed to the printer unchanged; in the newer command
   set a value that travels as one byte must lie in 0..255 (else -1, status 21). Out
   pointers must not be NULL (status 21) and are zeroed first. */

/* Feeds a card from the hopper into the printer (up to 22 s). */
ORVPW_API int Card_Insert(void);
/* Feeds a card with an insert option (firmware 1.37 and later), else a plain insert. */
ORVPW_API int Card_InsertEx(int nOption);
/* Ejects the card (up to 32 s); cmd is only logged. */
ORVPW_API int Card_Eject(int cmd);
/* Ejects the card with an eject option (8: the top exit, firmware 1.41 and later). */
ORVPW_API int Card_EjectEx(int nOption);
/* Turns the card over in the flipper (firmware below 1.08: ejects it). */
ORVPW_API int Card_Flip(void);
/* Sends the card to the reject exit (newer command set only, else status 20). */
ORVPW_API int Card_Reject(int nOption);
/* Takes a card from the external input slot (older command set, firmware 1.14 and later). */
ORVPW_API int ExtCardInput(void);
/* Hopper state number into *pFeeder. */
ORVPW_API int CheckFeeder(int* pFeeder);
/* Card-path sensor number into *pSensor (newer command set only). */
ORVPW_API int PathSenser(int* pSensor);
/* Card input direction (configuration item 23). */
ORVPW_API int SetCardInputDirection(int nDir);
/* Card input option (item 31; older command set: firmware 1.16 and later). */
ORVPW_API int SetCardInputOption(int nMode);
/* Card ready position (older command set, firmware 1.20 and later). */
ORVPW_API int SetCardReadyPosition(int nType);
/* Card eject and insert times (firmware 1.24 and later); an eject time of 0 may mean the
   printer has no eject timer. */
ORVPW_API int GetCardControlTime(int* pEjectTime, int* pInsertTime);
/* Sets the card eject and insert times (older set: eject 0..60, insert 2..20; newer set:
   insert 0..255); out of range: -1, status 21, nothing sent. */
ORVPW_API int SetCardControlTime(int nEjectTime, int nInsertTime);
/* Runs hopper motor B (newer command set). */
ORVPW_API int HopperMotorBEx(int nType);
/* Flipper soft lock: *pLock 1 locked, 0 unlocked (newer command set). */
ORVPW_API int GetFlipperSoftLock(int* pLock);
/* Locks the flipper when nLock is 1, unlocks it otherwise (newer command set). */
ORVPW_API int SetFlipperSoftLock(int nLock);
/* Hopper type (newer command set). */
ORVPW_API int SetHopperType(int nType);
ORVPW_API int GetHopperType(int* pType);

/* ---- Ribbons --------------------------------------------------------------------- */

/* Ribbon state byte into *pRibbon (firmware 1.16 and later); "ribbon near end" succeeds. */
ORVPW_API int CheckRibbon(int* pRibbon);
/* As CheckRibbon, plus the RF-tag ribbon code into *pRfTagRibbon. */
ORVPW_API int CheckRibbonEx(int* pRibbon, int* pRfTagRibbon);
/* Remaining prints of the ribbon (newer command set, firmware 1.20 and later). */
ORVPW_API int CheckRibbonCount(int* pCount);
/* Synchronises the ribbon to a panel start (firmware 1.20 and later). */
ORVPW_API int SetRibbonSync(void);
/* As SetRibbonSync with a sync value (carried by the newer command set only, 0..255). */
ORVPW_API int SetRibbonSyncEx(int nSync);
/* Ribbon sync option (configuration item 33). */
ORVPW_API int SetRibbonSyncOption(int nType);
/* Ribbon sensor value (firmware 1.17 and later). */
ORVPW_API int GetRibbonSensor(int* pSensor);
ORVPW_API int GetRibbonSensorEx(int* pSensor1, int* pSensor2);
/* Ribbon information text (older command set, firmware 1.24 and later) into pInfo
   (ORVPW_RIBBON_INFO_SIZE bytes, terminated; longer answers are cut); length into *pLen. */
ORVPW_API int GetRibbonInfo(int nType, char* pInfo, int* pLen);
/* Ribbon code character ('1' YMCKO, '3' half-panel YMCKO, ...; 0 unknown) and remaining
   count (firmware 1.24 and later). A bad answer gives status 41. */
ORVPW_API int GetRibbonInfoEx(int nType, int* pCode, int* pCount);
/* Ribbon type of the print path (0 and 2 YMCKO, 5 YMC, 128 half panel, 1 and 7 mono with
   overlay, 4, 6, 8, 11, 12, 14, 15 mono, 9 logo). For 128: nHalfStart 0..50 mm and
   nHalfWidth 35, else status 21. */
ORVPW_API int SetRibbonType(int nRibbonType, int nHalfStart, int nHalfWidth);
/* Ribbon type with a first parameter p1 (newer command set); type 3 means 128. */
ORVPW_API int SetRibbonTypeEx(int p1, int nRibbonType);
/* Calibrates the ribbon sensor (up to 30 s). */
ORVPW_API int SetRibbonSensor(void);
/* Ribbon sensor ADC value (the newer command set does not carry the value). */
ORVPW_API int SetRibbonSensorADC(int nValue);
/* Ribbon sensor ADC value (older command set). */
ORVPW_API int GetRibbonSensorADC(int* pValue);
/* Ribbon type number recorded in the RF tag (newer command set). */
ORVPW_API int GetRFTagRibbonType(int* pType);
ORVPW_API int SetRFTagRibbonType(int nType);
/* RF tag: valid-check byte into *pValid and (newer command set) ORVPW_RF_TAG_SIZE (9) data
   bytes into pTag. */
ORVPW_API int GetRfTag(int* pValid, unsigned char* pTag);
/* Writes the 8 tag bytes of pTag; newer command set: nCode must be a write code (else
   status 20). */
ORVPW_API int SetRfTag(int nCode, const unsigned char* pTag);
/* Ribbon maker (0 DPS, 1 DNP, 2 ITW); selects the colour profiles. */
ORVPW_API int N_GetRibbonMaker(int* pMaker);
ORVPW_API int N_SetRibbonMaker(int nMaker);

/* ---- Parameters and adjustments -------------------------------------------------- */

/* Configuration item as decimal text into pValue (ORVPW_PARAMETER_TEXT_SIZE bytes,
   terminated; longer answers are cut), its length into *pLen. */
ORVPW_API int GetParameters(int nItem, char* pValue, int* pLen);
/* Configuration item as an integer; items the firmware or generation lacks: status 20. */
ORVPW_API int GetParametersEx(int nItem, int* pValue);
ORVPW_API int SetParametersEx(int nItem, int nValue);
ORVPW_API int SetTPHResistance(int nResistance);
/* Intensity of colour 0..5 (else status 21). */
ORVPW_API int AdjustIntensity(int nColor, int nIntensity);
ORVPW_API int OffsetXaxisPrintStartPosition(int nXstart, int nXend);
ORVPW_API int OffsetYaxisPrintStartPosition(int nYstart);
/* Print position fine adjustment (older command set). */
ORVPW_API int PrintPintAdjust(int nOffset);
ORVPW_API int SetMonoPrintMode(int nMode);
ORVPW_API int GetMonoTagOption(int* pValue);
ORVPW_API int SetMonoTagOption(int nValue);
/* Print counter (firmware 1.17 and later). */
ORVPW_API int GetPrintCount(int* pCount);
ORVPW_API int SetPrintCount(int nCount);
/* Card counters 0..6 (newer command set; 5 and 6 from firmware 4.20, else 0). */
ORVPW_API int GetPrintCardCountEx(int* c0, int* c1, int* c2, int* c3, int* c4, int* c5, int* c6);
/* One card counter, nIndex 0..6 (else status 21). */
ORVPW_API int GetPrintCardCount(int nIndex, int* pValue);
ORVPW_API int SetPrintCardCount(int nIndex, int nValue);
ORVPW_API int SetLCDContrast(int nValue);
ORVPW_API int GetLCDContrast(int* pValue);
/* Digital potentiometers (newer command set). */
ORVPW_API int GetDigitalPotentiometer(int nType, int* pValue);
ORVPW_API int SetDigitalPotentiometer(int nType, int nValue);
ORVPW_API int GetSensorPos(int* pPos);
ORVPW_API int SetSensorPos(int nPos);
/* Ribbon motor duty (firmware 1.22 and later). */
ORVPW_API int GetRibbonMotorDuty(int* pValue);
ORVPW_API int SetRibbonMotorDuty(int nValue);
/* Print-image adjustments kept in the library (no printer traffic, status untouched):
   0, or -1 for a value out of range. */
ORVPW_API int SetRGB(unsigned nR, unsigned nG, unsigned nB);           /* each 1..100 */
ORVPW_API int SetAdjustBC(unsigned nBrightness, unsigned nContrast);   /* each 1..100 */
ORVPW_API int SetSharpening(unsigned nValue);                          /* 0..10 */
ORVPW_API int SetDiffusion(unsigned nEnable);                          /* 0 or 1 */

/* ---- Printer information, maintenance and network -------------------------------- */

/* Option and type words (newer command set). */
ORVPW_API int GetOptionInformation(int* pOption, int* pType);
/* Writes the option and type words (each 0..FFFFh). */
ORVPW_API int SetOptionInformation(int nOption, int nType);
/* System-information record of type nType into pData (ORVPW_SYSTEM_INFO_SIZE bytes, room
   for the longest answer), its length into *pLen (0 when the printer answers another
   type). Newer command set. */
ORVPW_API int GetSystemInformation(int nType, int* pLen, unsigned char* pData);
/* Writes nSize (0..8192) bytes of pData as the record of type nType. */
ORVPW_API int SetSystemInformation(int nType, int nSize, const unsigned char* pData);
/* Model and OEM numbers (firmware 1.24 and later). */
ORVPW_API int GetModelNation(int* pModelType, int* pOemType);
/* Runs a cleaning cycle (firmware 1.20 and later; up to 40 s). */
ORVPW_API int CleaningMode(void);
/* Runs a self test (firmware 1.20 and later; up to 40 s). */
ORVPW_API int SelfTestMode(int nMode);
/* Initialises EEPROM values (newer command set). */
ORVPW_API int SetEEPRomInit(int nType, int nValue);
/* Configuration save, load and power-control board (newer command set; the older one
   succeeds without sending anything). */
ORVPW_API int N_SaveConfigurationData(int nOption);
ORVPW_API int N_LoadConfigurationData(int nOption);
ORVPW_API int N_SetPowerControlBoard(int nOption);
/* Network address of type nType from pAddress (ORVPW_IP_ADDRESS_SIZE bytes); type 3 (DHCP)
   uses the first byte and sets bytes 1..3 of pAddress to 0. */
ORVPW_API int N_SetIPAddress(int nType, unsigned char* pAddress);
/* Network address of type nType into pAddress (ORVPW_IP_ADDRESS_SIZE bytes). */
ORVPW_API int N_GetIPAddress(int nType, unsigned char* pAddress);
/* nType 1 or 2: switches rewrite setting nType on (nValue 1) or off; other nType: query,
   *pResult bit 0 / bit 1 set when setting 1 / 2 is on. */
ORVPW_API int ConfigureRewriteMode(int nType, int nValue, int* pResult);
/* Print-speed mode for the print path (2 = drift mode); sends nothing. */
ORVPW_API int N_PrintSpeed(int nType);

/* ---- Firmware download ------------------------------------------------------------- */
/* Newer command set only (the older one gives status 20). Firmware files hold at most
   ORVPW_FIRMWARE_MAX_SIZE bytes; a file that cannot be read, an empty one or a larger one
   gives status 21. */

/* Sends the firmware file (command !DFW with the 8-bit sum of its bytes) and, when the
   printer took it, runs erase, load, verify and reset in a worker thread; returns when the
   file is sent. Follow the worker with DownloadStatus. Status 3 while an earlier download
   still runs (nothing is sent); a failed transfer starts no worker. */
ORVPW_API int DownloadFirmware(const char* pFile);
/* The file transfer of DownloadFirmware alone. */
ORVPW_API int DownloadFWFile(const char* pFile);
/* The single steps, for a caller that drives the download itself: erase the program
   memory, load the received data, verify it, reset (nType: the printer's reset type,
   0..255, else status 21). */
ORVPW_API int DownloadFWErase(void);
ORVPW_API int DownloadFWDataLoad(void);
ORVPW_API int DownloadFWVerify(void);
ORVPW_API int DownloadFWReset(int nType);
/* Asks the printer for its download step and the step's percentage (100: complete). */
ORVPW_API int DownloadFWStatus(int* pStep, int* pStatus);
/* Progress of the worker of DownloadFirmware, without a command: *pStep is the step
   (253 erase, 254 load, 255 verify as the printer reports them; 256 reset) and *pStatus
   its percentage. After the last step the worker reports 256 and 100: the printer took
   the reset and restarts (about 10 s). When a step failed, *pStep is that step, *pStatus
   its last percentage, and the call returns -1 with the step's status (4 when the printer
   did not complete a step within ORVPW_FIRMWARE_STEP_LIMIT_S seconds). The worker never
   changes the status of the caller's other calls. 0 and 0 before any download. */
ORVPW_API int DownloadStatus(int* pStep, int* pStatus);

/* ---- Production data --------------------------------------------------------------- */
/* Texts (manufacturer, description, serial number) travel without a terminator; read
   texts are written terminated into ORVPW_PRODUCTION_TEXT_SIZE-byte buffers (longer texts
   are cut), written texts may hold ORVPW_PRODUCTION_TEXT_SIZE - 1 bytes (else status 21). */

/* Reads each text whose buffer is given (each buffer is emptied first). Returns 0 when
   every requested read succeeded; else -1 with the status of the first failed read (the
   older command set has none of these reads: 20). All NULL: status 21. */
ORVPW_API int GetProduction(char* pManufacturer, char* pDescription, char* pSerialNumber);
/* Writes each text given (NULL skips it). The older command set writes only the serial
   number (firmware 1.35 and later, or a kit firmware 1.34 of 2012-06-12 and later); what it
   cannot write gives status 20. Returns 0 when every requested write succeeded; else -1
   with the status of the first failed write. All NULL: status 21. */
ORVPW_API int SetProduction(const char* pManufacturer, const char* pDescription,
                            const char* pSerialNumber);
/* Serial number text (newer command set; the older gives status 20). */
ORVPW_API int GetProductSerialNo(char* pSerialNumber);
ORVPW_API int SetProductSerialNo(const char* pSerialNumber);
/* MAC address of the network interface, 6 bytes (firmware 1.20 and later). A shorter
   answer is copied as far as it goes (the rest 0) and gives status 5. */
ORVPW_API int GetMACAddress(unsigned char* pAddress);
ORVPW_API int SetMACAddress(const unsigned char* pAddress);

/* ---- Laminator ---------------------------------------------------------------------- */
/* Newer command set only (the older gives status 20). Byte-sized arguments outside 0..255
   and other modes than listed give status 21; NULL outputs give status 21. */

/* nMode 0: reads the parameter block into pData (*pSize in: the size of pData, 0 or less
   meaning ORVPW_ANSWER_SIZE; longer blocks are cut), its length into *pSize. nMode 1 and
   2: sends *pSize (0..ORVPW_ANSWER_SIZE) bytes of pData as the parameter block (1 set,
   2 write). */
ORVPW_API int LaminatorParameter(int nMode, unsigned char* pData, int* pSize);
/* Working mode bytes p1..p4. */
ORVPW_API int LaminatorWorkingMode(int p1, int p2, int p3, int p4);
/* Path and ribbon sensors and a 16-bit value. */
ORVPW_API int LaminatorGetStatus(int* pPathSensor, int* pRibbonSensor, short* pValue);
/* Initialises the laminator; reports whether the card moved and the ribbon synced. */
ORVPW_API int LaminatorInitialize(int nCardMove, int nRibbonSync, int* pCardMoved,
                                  int* pRibbonSynced);
/* Warms up, waiting up to nWaitingTime (0..255) seconds; two results. */
ORVPW_API int LaminatorWarmingUp(int nWaitingTime, int p2, int* pResult1, int* pResult2);
/* Runs process mode nMode (0, 1 or 2). */
ORVPW_API int LaminatorProceess(int nMode);
ORVPW_API int LaminatorCardEject(int nCardMove, int* pCardMoved);
ORVPW_API int LaminatorRibbonSync(int nRibbonSync, int* pRibbonSynced);
/* Information block of kind nMode into pData (ORVPW_ANSWER_SIZE bytes), its length into
   *pSize. */
ORVPW_API int LaminatorGetInfo(int nMode, unsigned char* pData, int* pSize);

/* ---- Card dispenser ------------------------------------------------------------------ */
/* The printer relays dispenser frames (older command set; the newer gives status 20,
   except DP_CardEjectEx, which is newer only). pResult receives the 5-byte result record
   (zeroed first). Status 9: the dispenser refused twice; 5: its answer was broken twice. */
ORVPW_API int DP_Enquiry(unsigned char* pResult);
ORVPW_API int DP_ErrorClear(unsigned char* pResult);
ORVPW_API int DP_GetStatusRequest(unsigned char* pResult);
/* 19200 and 38400 select those rates, any other value 9600. */
ORVPW_API int DP_SetBaudRate(int nBPS, unsigned char* pResult);
ORVPW_API int DP_GetFirmwareVersion(unsigned char* pResult);
/* Dispenses a card from stacker nStacker (0..15), with nOption non-zero in the optional
   way; waits up to 32 s. */
ORVPW_API int DP_Dispensing(int nStacker, int nOption, unsigned char* pResult);
/* Move option nOption (128..383: command byte nOption - 128). */
ORVPW_API int DP_MoveOption(int nOption, unsigned char* pResult);
/* Sends nSize (1..ORVPW_DP_COMMAND_MAX) dispenser bytes as they are and copies the answer
   into pAnswer (ORVPW_ANSWER_SIZE bytes), its length into *pAnswerLen; nTimeOut in seconds
   (0 or less: 3 s, or 32 s for a dispense or move command). */
ORVPW_API int DP_DirectCommand(int nTimeOut, const unsigned char* pCommand, int nSize,
                               unsigned char* pAnswer, int* pAnswerLen);
/* Ejects the card to the dispenser's box with option nOption (0..207; newer command set). */
ORVPW_API int DP_CardEjectEx(int nOption);

/* ---- Raw commands -------------------------------------------------------------------- */

/* Sends a complete command as given (zero-terminated; ESC, code, parameters, CR); the
   library waits as the command needs. Fewer than 3 bytes or NULL: status 20, nothing sent.
   Fetch the answer with DeviceDirectGet2 before any other call that talks to the printer. */
ORVPW_API int DeviceDirectSend(const char* pCommand);
/* As DeviceDirectSend with nLen bytes and an answer time-out of at least nTimeOut seconds;
   nRcv is only logged. */
ORVPW_API int DeviceDirectSend2(const unsigned char* pCommand, int nLen, int nTimeOut, int nRcv);
/* The answer of the last raw command into pAnswer (ORVPW_ANSWER_SIZE bytes), its length
   into *pLen: a lone 06h (and a zero byte) when the printer only acknowledged. After a
   failed send: -1 with the send's status (what the printer answered is still copied; an
   older printer's refusal gives its error number as text). */
ORVPW_API int DeviceDirectGet2(unsigned char* pAnswer, int* pLen);

/* ---- Print status -------------------------------------------------------------------- */
/* A status monitor shares the status, error and process number of a print job in the
   per-user registry store, key "Software\LUMORA", values "PrtStatus", "PrtError" and
   "PrtProcess" (location and format: README). These calls touch no printer and leave the
   last status alone. */

/* The "PrtStatus" value as two status characters (either pointer may be NULL); returns the
   "PrtProcess" value. Without the key: returns 0 and leaves the characters unchanged. */
ORVPW_API int GetPrtStatus(char* pSt0, char* pSt1);
/* The "PrtError" value as two status characters; returns 0. */
ORVPW_API int GetPrtErrCode(char* pSt0, char* pSt1);
/* Sets the three values to 0, creating the key when needed; returns 0. */
ORVPW_API int InitPrtStatus(void);

/* ---- Image objects ----------------------------------------------------------------- */
/* The library's own image container as an opaque handle. Pictures are device-independent
   bitmaps: rows bottom-up (row 0 is the last line), each padded to 4 bytes, 24-bit pixels
   in B, G, R order. Return codes: -1 success, -2 operation failed, -3 null image, -4
   unknown file type. File types, from the text after the last dot, compared exactly in
   lower case: "bmp" 1, "gif" 2, "jpg"/"jpeg" 3, "png" 4, "tif"/"tiff" 6 (2 and 4 fill gaps of
   the older numbering); "JPG" is not loadable. Decoded pictures are capped at 16384 dots a
   side and 50 million pixels; larger ones fail to load (-2). */

/* A new empty image object, or NULL. */
ORVPW_API void* KD_Image_Init(void);
/* Deletes the image object: -1, or -2 for NULL. */
ORVPW_API int KD_Image_Clear(void* pImage);
/* Loads a file by its extension: -4 unknown type, -3 null image, -2 decode failed, -1. */
ORVPW_API int KD_Image_Load(void* pImage, const char* pFileName);
/* Saves as BMP: -1, -2 (write failed or NULL name), -3. */
ORVPW_API int KD_Image_SaveBmp(void* pImage, const char* pFileName);
/* No device contexts on this platform: -3 for a null image, else -2 (nothing drawn). */
ORVPW_API int KD_Image_Draw(void* pImage, void* hDC);
/* Reduces to nBpp 8 (gray), 4 (16 grays) or 1 (threshold 128): -1, -2, -3. */
ORVPW_API int KD_Image_DecreaseBpp(void* pImage, int nBpp);
/* Colour of pixel (x, y), y counted from the bottom row, into *pColor as 0x00RRGGBB (the
   B, G, R, 0 bytes of a palette entry read little-endian); outside the picture 0.
   -1, -2 (NULL pColor), -3. */
ORVPW_API int KD_Image_GetPixelColor(void* pImage, int x, int y, uint32_t* pColor);
/* Height, width and padded row size in bytes; -3 for a null image. */
ORVPW_API int KD_Image_GetHeight(void* pImage);
ORVPW_API int KD_Image_GetWidth(void* pImage);
ORVPW_API int KD_Image_GetEffWidth(void* pImage);
/* The first pixel row (the bottom line): height x effective width bytes; NULL for a null
   or empty image. nUnused is ignored. */
ORVPW_API uint8_t* KD_Image_GetBits(void* pImage, int nUnused);

/* ---- Tone and colour adjustment ------------------------------------------------------ */

/* Colour-adjust type (1 or more also switches colour management and the ribbon gamma on).
   Returns 0. */
ORVPW_API int SetColorAdjust(int nType);
/* Colour-adjust parameters, each argument a 16-bit value: A = formula << 8 | white ratio,
   B = line count method << 8 | threshold, C = spread lines << 12 | step << 8 | ratio,
   D = line zoom ratio (low byte). Returns 0. */
ORVPW_API int SetColorAdjustEx(int nType, int nA, int nB, int nC, int nD);
/* Line compensation of an application plane in place: pData holds nImgHgt lines of
   nImgWid bytes (the first picture line last), each side 1..4096 (else status 21).
   nColorIndex -1 counts as 3 (no compensation). With bits F0h set, the plane (nImgHgt print
   lines of nImgWid dots, 1..768 x 1..1192, 0 = no ink) becomes print data for the panel of
   the low four bits (0 Y .. 6 mono extended) in the open printer's command set and is sent
   to it: the result is then the number of commands sent (0 for an empty plane), or -1
   (status 21 for bad arguments, 70 when the data does not fit, or the exchange's status). */
ORVPW_API int MakePrintImageEx(unsigned char* pData, int nImgWid, int nImgHgt, int nColorIndex);
/* As MakePrintImageEx with colour index 0. */
ORVPW_API int MakePrintImage(unsigned char* pData, int nImgWid, int nImgHgt);
/* File to file (saved as BMP). Rectangles are 4 ints: left, top, right, bottom. iMode3 0:
   nearest-pixel resample to pDstRect's size (0 keeps a side); 1: crop to pSrcRect (right or
   bottom 0 = the edge); 2: scale by pDstRect's width and height as percentages, 10..400
   (else status 21); other modes save nothing and succeed. iMode1 and iMode2 are only
   logged. Load or save failure: status 71. */
ORVPW_API int Image_Adjust(const char* pSrc, const int* pSrcRect, const char* pDst,
                           const int* pDstRect, int iMode1, int iMode2, int iMode3);

/* ---- Printing a card ------------------------------------------------------------------ */
/* A card side is printed in two steps: images go into the library's canvases (Image_Send
   family: one call per image, ribbon letter sw1 / nRibbon picks the panels), then one print
   call sends the panels and prints them (Image_Print / Image_PrintEx), or the newer
   printers' job is driven step by step (N_ family). Image_Buffer_Clear chooses the side
   (iType 20 and above: the back) and clears it.
   Ribbon letters: 'c' Y, M, C (colour enhancement); 'y' Y, M, C; 'k' K; 'b' black split into
   K and colour; 'B' as 'b' (the barcode finder is not built); 'm' mono; 'e' mono on the long
   1190-dot format; 'v' overlay or varnish (black = varnish); 'L' logo (older command set);
   any other letter Y, M, C and K. Direction sw2 / nDir: '1' turn 90 degrees right, '2' 180,
   '3' 90 degrees left, anything else as is. Image files: bmp, gif, jpg/jpeg, png, tif/tiff
   (the extension in lower case); a file that cannot be loaded gives status 71. Positions
   are dots from the card's top-left corner (1013 x 643 at 300 dpi); a position outside the
   card gives 21. */

/* An image file at (xPos, yPos) into the canvases of ribbon letter sw1, turned by sw2;
   level and mode are logged only. Gray level 31. */
ORVPW_API int Image_Send(int xPos, int yPos, const char* imagefilename, char sw1, char sw2, int level, int mode);
/* As Image_Send with the gray level (low byte) of the colour and K panels. */
ORVPW_API int Image_SendEx(int xPos, int yPos, const char* imagefilename, char sw1, char sw2, int level, int mode,
                           int nGrayLevel);
/* As Image_SendEx with a filter mode: nMode & 83h sharpen (01h) and blur (02h), bits 2..6
   the sharpening amount (5 when 0). */
ORVPW_API int Image_ProcessSend(int xPos, int yPos, const char* imagefilename, char sw1, char sw2, int nGrayLevel,
                                int nMode);
/* As Image_Send without opening the printer. */
ORVPW_API int DLL_KD_PrintImageFile(char nDir, char nRibbon, int nDstX, int nDstY, const char* szFileName);

/* A picture in memory for Image_Send_Memory: stands for the global-memory handle of other
   platforms, which knows the size of its block. */
typedef struct ORVPW_MEMORY_BLOCK {
    const void* pData;
    size_t nSize;
} ORVPW_MEMORY_BLOCK;
/* A picture in memory into the canvases: nImageType 1 JPEG file bytes, any other value a
   packed DIB (BITMAPINFOHEADER, palette, pixels); the panels follow the ribbon type and
   panel number (nPanel 3 K, 4 overlay, 5 with ribbon 2 the back's mono K). NULL or an empty
   block: 21; bytes that cannot be decoded: 71. */
ORVPW_API int Image_Send_Memory(int nImageType, const ORVPW_MEMORY_BLOCK* hMemory, int DestX, int DestY,
                                int nRibbonType, int nPanel);
/* 1: later images are OR-ed into the canvases (merge); 0: they replace what is there. Older
   printers with firmware 1.10 and later are told as well. */
ORVPW_API int Image_SaveMode(int nMode);
/* Chooses the side (iType 20 and above: the back; iType - 20 is then the type) and clears
   the printer's buffers and the canvases of its panels: 1 mono, 2 Y M C K, 3 overlay,
   4 mono extended, 10 all, 11 mono and overlay, 12 Y M C K O; any other value is taken as
   the panel mask itself (01h Y, 02h M, 04h C, 08h K, 10h O, 20h mono, 40h mono extended). */
ORVPW_API int Image_Buffer_Clear(int iType);
/* Sends the panel data of nPanel (0: all) without printing; nRibbon 3 means 128; side 1 the back. */
ORVPW_API int Image_Transfer(int nRibbon, int nPanel, int side);
/* Prints the canvases on the current side: nColorMode 1 mono ribbon (4), 2 YMCKO with the
   black panel, 6, 11, 12, 14, 15 those ribbons, anything else YMCKO without it.
   nOverlayMode is logged only. Then as Image_PrintEx. */
ORVPW_API int Image_Print(int nColorMode, int nOverlayMode);
/* Prints the canvases on the current side with ribbon type nRibbonType (0 YMCKO, 2 YMCKO
   with the back's K, 3 or 128 half panel, 5 YMC, 1 and 7 mono with overlay, 4, 6, 11, 12,
   14, 15 mono, 8 long mono); nBlackMode above 0 prints the K panel of the colour ribbons.
   Newer printers: waits for the job to end, asking every 0.5 s, at most 5 minutes: a job
   still printing then is cancelled (status 4); a job that fails is cancelled and gives the
   printer's error (9 when the printer names none). The canvases are cleared afterwards. */
ORVPW_API int Image_PrintEx(int nRibbonType, int nBlackMode);
/* Prints the panels nPanel (0: those of the ribbon) on side nPrintSide (1 the back).
   nRibbon 3 means 128, a negative value the ribbon type in use. Older printers then eject
   the card for nCardPosition 0 and 64, eject it turned for 48, and keep it otherwise. */
ORVPW_API int Print_Panel(int nRibbon, int nPanel, int nPrintSide, int nCardPosition);
/* Print_Panel(-1, nPanel, 0, 2). */
ORVPW_API int LUM_Print_Panel(int nPanel);
/* Skips the Y, M and C panels of the ribbon on side nPrintSide (printers that cannot skip
   print them empty); nPanel is logged only. */
ORVPW_API int Panel_Skip(int nPanel, int nPrintSide);
/* Not supported: -1, status 98. */
ORVPW_API int Image_Overlay(int nParam);

/* Varnish and overlay areas: where the overlay panel goes (black = varnish, white = none). */
/* An image file into the overlay canvas at (xPos, yPos): its dark parts get varnish.
   level and mode are logged only. */
ORVPW_API int Image_VarnishSend(int xPos, int yPos, const char* varnishimage, int level, int mode);
/* A varnish area into the overlay canvas. nType 0 the whole card; 2 all but the magnetic
   stripe band (lines 66 to 213); 3 all but the contact chip (columns 106 to 260, lines 212
   to 353); 1 the caller's rectangles: pBlack (required) gets varnish, then pWhite (NULL:
   none) is taken out of it, each 4 ints (left, top, right, bottom) in dots, left and top not
   negative, right at most 1013, bottom at most 643 (else status 21); the area is then placed
   at (left / 30, top / 30) of pBlack. Any other nType: 21. */
ORVPW_API int Image_VarnishSendEx(int nType, const int* pBlack, const int* pWhite);

/* Print data of a varnish area for the caller (nothing is sent): nType 1 the whole card,
   3 and 4 the rectangles pBlack / pWhite, 5 the image file pFilename (dark = varnish), 6 and
   7 all but the chip, 8 all but the stripe band; given rectangles replace the type's (4 ints:
   left, top, right, bottom; outside the card: 21). nRibbon and nOption as ImageFile_Convert.
   Returns the number of commands written to pOutData (*pnOutSize bytes in, bytes used out),
   or 0 with *pnOutSize 0 (status: 21 for another type, 71 for an unreadable file, 70 when
   the data does not fit). */
ORVPW_API int ImageFile_Varnish(int nType, const int* pBlack, const int* pWhite, const char* pFilename, int nRibbon,
                                int nOption, unsigned char* pOutData, int* pnOutSize);
/* Print data of the caller's 8-bit plane (nMaxHeight lines of nMaxWidth bytes) for the
   print rectangle (x, y, nPrintWidth, nPrintHeight), written to pOutData instead of being
   sent: nRibbon is the ribbon type + colour index x 256, nOption the data maker's option
   word. *pnOutSize: the buffer's size in, the bytes used out (0 when nothing was made: -1,
   status 70 when it does not fit, 21 for a missing pointer). The plane is not changed. */
ORVPW_API int ImageFile_Convert(int nRibbon, int nOption, int x, int y, int nPrintWidth, int nPrintHeight,
                                int nMaxWidth, int nMaxHeight, const unsigned char* pPlane, unsigned char* pOutData,
                                int* pnOutSize);
/* A card job for a separate card spooler program: the job file "orvsp<ID><sex>.tmp" (0600)
   is written into the data folder's Temp/ with the tracks, the patient's number, name and
   birth date; that program is not part of this system, so makeCard then fails with status
   98 ("Function Not Support"). */
ORVPW_API int makeCard(const char* pPrnName, const char* pTrack1, const char* pTrack2, const char* pTrack3,
                       const char* pPatID, const char* pName, const char* pBirth, const char* pSex);

/* Newer printers' print job, step by step (older printers: the steps with no meaning there
   log "Not Support" and succeed, N_PrintLaminator fails with 20). Panel bits p1: 01h Y,
   02h M, 04h C, 08h K, 10h O, 20h mono, 40h mono extended, bit 80h the back side. */
/* Print type: ribbon type p1, p2 (16 bits) and p3 (bytes). */
ORVPW_API int N_SetPrintType(int p1, int p2, int p3);
/* Clears the printer's buffers p1 (p2 passed on) and every canvas. */
ORVPW_API int N_ClearImageBuffer(int p1, int p2);
/* An image file into the canvases: position (p1, p2), ribbon letter p3, direction p4, gray
   level p5, filter mode p6 (as Image_ProcessSend's low bits), sharpening amount 5. */
ORVPW_API int N_SetImageBuffer(int p1, int p2, char p3, char p4, int p5, int p6, const char* pFile);
/* Sends the print data of panels p1 (0 and 80h: all) with data type p3, print start p4 and
   width p5 (half-panel ribbon: start at most 590, width 400). With pFile, the file's bytes
   (at most 3662848) are sent as the panel's print data instead; p2 is passed on. */
ORVPW_API int N_TransferImageData(int p1, int p2, int p3, int p4, int p5, const char* pFile);
/* Prints panels p1 (0 and 80h: every panel; waits up to 50 s, 90 s with p2 64). */
ORVPW_API int N_PrintPanel(int p1, int p2);
/* Laminates the card (status 20 on older printers). */
ORVPW_API int N_PrintLaminator(int p1);
/* Heat history data for colour nColorID: nSize bytes of pData (at most 3662848). */
ORVPW_API int N_CalibrateDataTransfer(int nColorID, int nSize, const unsigned char* pData);
/* Ends the print job: panels printed and job number into the outs (either may be NULL). */
ORVPW_API int N_EndOfPrint(int nPanel, int* pPanelCount, int* pJobNo);
/* Cancels print job nJobNo. */
ORVPW_API int N_CancelPrintJob(int nJobNo);
/* Job status: ORVPW_PRINT_JOB_STATUS_COUNT ints, zeroed first; [0] the job state (1 printing,
   255 error, other values: not printing), [1] the job number, the rest as the printer reports. */
ORVPW_API int N_PrintJobStatus(int* pStatus);
/* Prints the failed job again once its error is cleared. */
ORVPW_API int N_ReprintStartAferError(void);
/* The printer's print data status byte into *pStatus. */
ORVPW_API int N_PrintDataStatus(int* pStatus);
/* ---- Text and barcode images ------------------------------------------------------ */
/* None of these talks to the printer: they write a picture that is then sent like any other.

   Text: cStr is UTF-8 (the system code page of this platform); CR LF, LF or CR start a new
   line. FontName is a font family matched through fontconfig, cut to 31 bytes; a name that
   is not installed falls back to fontconfig's "sans-serif", and characters the face lacks
   (Hangul, for example) come from the first installed font that has them, Korean fonts
   first (see README). FontType bits: 01h bold, 02h italic (the picture grows by half its
   height), 04h underline, 08h strike-out, 40h one more dot of width and height. FontSize is
   in points at the screen's 96 dots per inch (size 10 is 13 dots high). The picture is as
   large as the text, 24-bit, text in black (or Color) on white, drawn without
   anti-aliasing. Statuses: 21 for a NULL or empty text, a size of 0 or less (also after
   the resolution rule) or a picture beyond 16384 dots a side or 50 million pixels, 70 when
   no font at all can be loaded, 71 when the file cannot be written (or is NULL). */
ORVPW_API int TextToBmpMake(const char* cFileName, const char* cStr, const char* FontName, int FontType,
                            int FontSize);
/* As TextToBmpMake with the size taken at Resolution: FontSize x Resolution / 96 (integer)
   unless Resolution is 96 (300 and size 10 draw size 31). */
ORVPW_API int TextToBmpMakeEx(const char* cFileName, const char* cStr, const char* FontName, int FontType,
                              int FontSize, int Resolution);
/* As TextToBmpMakeEx with the text colour Color, 0x00BBGGRR. */
ORVPW_API int ColorTextToBmpMakeEx(const char* cFileName, const char* cStr, const char* FontName,
                                   int FontType, int FontSize, int Resolution, uint32_t Color);

/* Barcodes are drawn by our barcode library libTBarcode.so (looked for beside this library,
   then on the loader's path) with libzint. barType is zint's symbology number; common ones:
   20 Code 128, 8 Code 39, 13 EAN-13 (12 or 13 digits), 58 QR Code, 55 PDF417, 71 Data
   Matrix. The symbol is scaled by whole dots to fill the area's width (matrix symbols keep
   square modules), with quiet zones, centred; the picture is the area, 24-bit.
   Options: use-hex 1 = the data is hexadecimal text; error level (QR, Micro QR, Han Xin,
   Grid Matrix, Aztec: zint's level; PDF417: 1..9 = ECC 0..8; 0 = default); check digit
   (zint's option for Code 39, Code 11, MSI, Codabar, 2 of 5: 1 = add one); supplement 1 =
   the EAN/UPC add-on text; tall bearer 1 = bearer bars above and below; view code 0 = no
   text, 1 = the human-readable text (check digits included) under the bars in the face
   name, 10 points, shrunk to fit, 2 and more = the data as text of that point size.
   Statuses: 21 for a bad record or argument (version other than 0110h, a side of 0 or
   less, an area beyond 16384 dots a side or 50 million pixels, data or supplement not terminated in its field or too long for the library record,
   output type other than stated); 7 when the barcode library or its Barcode_Symbol is
   missing; 70 when it cannot draw the symbol (bad data for the symbology, area too small,
   file not writable); 71 when a temporary file cannot be made. */
/* Size of the request record of Image_BarcodeFile and Image_BarcodeHBitmap: version (2
   bytes, 0110h) at 0, barType at 2, width and height (signed 16-bit) at 4 and 6, data at
   10..5470, use-hex at 5471, view code (16-bit) at 5472, face name at 5474..5538, check
   digit at 5539, tall bearer at 5540, supplement at 5541, supplement text at 5542..5552,
   error level at 5553; little-endian, texts NUL-terminated in their fields. */
#define ORVPW_BARCODE_REQUEST_SIZE 5554
/* Size of the bitmap buffer of Image_BarcodeHBitmap: a packed DIB (40-byte
   BITMAPINFOHEADER, then 24-bit rows bottom-up, each padded to 4 bytes) of up to 1024 x
   1024 dots. */
#define ORVPW_BARCODE_DIB_SIZE (40 + 3 * 1024 * 1024)
/* The barcode of the request record pData into the BMP file pFile; output_type must be 0. */
ORVPW_API int Image_BarcodeFile(int output_type, const char* pFile, const void* pData);
/* The barcode of the request record pData into phBitmap, a caller buffer of
   ORVPW_BARCODE_DIB_SIZE bytes standing for a bitmap handle (none exist on this platform);
   output_type must not be 0. A picture larger than the buffer: status 70, nothing written. */
ORVPW_API int Image_BarcodeHBitmap(int output_type, void* phBitmap, const void* pData);
/* As Image_BarcodeFile without the request record. pOptions: 6 bytes (use-hex, error
   level, check digit, supplement, tall bearer, view code) or NULL for all 0; barText at
   most 21843 bytes, supplement at most 43, FaceName is cut to 259; nUnused is ignored. */
ORVPW_API int Image_BarcodeFileEx(int output_type, const char* pFile, int barType, const unsigned char* pOptions,
                                  int barWidth, int barHeight, const char* FaceName, const char* barText,
                                  int nUnused, const char* supplement);

/* ---- Colour management ------------------------------------------------------------ */
/* With the colour-adjust type (SetColorAdjust) 1 or more, colour pictures sent for the
   card-sized format are converted from the monitor profile to the printer profile by our
   colour-management library libORVCMS.so (Little CMS 2), then given the ribbon gamma. The
   default profiles sit beside this library: "ORVMNTR01.ICC" (sRGB) and the printer
   profile chosen by ribbon maker and firmware (see README); without the library or a
   profile the picture stays as it was. */
/* Uses the two profile files (paths of at most 259 bytes) from now on, with nBPC (1 =
   black-point compensation, for nIntent 1), nRGB (0 = pixels in B, G, R order, as
   pictures are held; any other value = R, G, B) and nIntent (0 perceptual, 1 relative colorimetric, 2
   saturation, 3 absolute colorimetric). Statuses: 21 NULL or too long path, 70 a profile
   that does not open for reading (nothing changes). A ribbon-maker change selects the
   default profiles again. */
ORVPW_API int SetPrinterProfile(int nBPC, int nRGB, int nIntent, const char* pMonitorProfile,
                                const char* pPrinterProfile);

/* ---- Panel display ---------------------------------------------------------------- */

/* Panel texts are UTF-8 (bytes that are not well-formed UTF-8 are taken as EUC-KR); the
   printer receives them as KS X 1001 Hangul in Johab, 16 bytes a line (a Hangul syllable
   takes two), characters outside KS X 1001 as '?'. Line bitmaps: 16 rows of 16 bytes, top
   row first, most significant bit leftmost, 1 = dark. Time-outs 3 s. */

/* Writes to the display at once (low byte of byMode): 01h-04h text to line 1-4; 05h-09h
   display mode 1-5; 10h mode 0; 21h-24h text in the second style; 31h, 32h mode 8, 9;
   41h-44h the line bitmap in byData (nDataLen bytes, at most 256, the rest 0); 51h-54h text
   drawn dark on light; 55h-58h drawn light on dark; 61h-64h wide text drawn centred;
   65h, 66h and 67h, 68h wide text drawn inverted on line 1, 2 and 3, 4. Text modes take
   nDataLen bytes (at most 32); the wide modes take byData as UTF-16 (char16_t) units,
   nDataLen of them (at most 16). Drawn lines use DejaVu Sans at 10 points, 96 dpi. Other
   modes: status 21; no font installed: 70. */
ORVPW_API int LCD_DISPLAY(int byMode, char* byData, int nDataLen);
/* Loads the printer's messages nFirstMid..nLastMid (0..255) from pFile, lines "MID=text"
   (MID up to 3 digits, text up to 16 characters, CR LF). Newer command set only (else 20);
   status 21 for bad MIDs, a file that cannot be read, is shorter than 16 bytes a message
   or lacks a message of the range. */
ORVPW_API int LCD_MessageTable(int nFirstMid, int nLastMid, char* pFile);
/* Panel memory: iType 0, 11h or 12h (11h and 12h need firmware 1.16, else 20), nLCDLine
   '0'..'3' for lines 1-4 ('4' = all four in the file forms), nDataFormat '0' text, '@'
   text (second style), '1' line bitmap (pData: 256 bytes), 'A' empty line. Bad line, type
   or format: 21. Older command set with iType 0: the line is shown at once instead ('A':
   21). */
ORVPW_API int UserLCDMemoryWrite(int iType, int nLCDLine, int nDataFormat, char* pData);
/* As UserLCDMemoryWrite from a file: text formats one line per panel line ("0" or "@" then
   up to 16 characters, CR and/or LF; lines of another format are skipped); '1' a 1-bit
   Windows bitmap, 16 rows a line (a picture of 64 rows or more gives each line its band,
   a shorter one is read from its top). A file that cannot be read, is empty or is too short
   for the lines asked: 71; a bitmap of another depth: 71. */
ORVPW_API int UserLCDMemoryWriteEx(int iType, int nLCDLine, int nDataFormat, char* pFilename);
/* Reads a panel memory line (older command set: iType 11h or 12h, else 20) into pData:
   the format byte, then the text (as UTF-8, terminated) or the 256-byte line bitmap; at
   most ORVPW_LCD_LINE_READ_SIZE bytes. *pLen: the bytes written (terminator not counted). */
ORVPW_API int UserLCDMemoryRead(int iType, int nLCDLine, char* pData, int* pLen);
/* Reads one line ('0'..'3') or all four ('4') into pFilename, by the first line's format:
   text: four lines of format character and 16 characters (UTF-8), CR LF, lines not read or
   not text as 17 spaces; bitmap: a 1-bit 128 x 64 Windows bitmap (1086 bytes), lines not
   read or not bitmaps white; empty: "LineN=No Data" per line read. Status 71 when the file
   cannot be written. */
ORVPW_API int UserLCDMemoryReadEx(int iType, int nLCDLine, char* pFilename);
/* Backlight mode 0..255 (newer command set only, else 20). */
ORVPW_API int SetLCDBacklightMode(int nMode);
/* Backlight mode; a printer that reports FFh (never set) gives 0. */
ORVPW_API int GetLCDBacklightMode(int* pMode);
/* Sounds the buzzer (nCount % 256) times, nOnTime and nOffTime ms each (0..65535, else 21);
   waits until it is done plus 2 s (at most about 35 minutes). Needs firmware above 1.07
   (else 20). */
ORVPW_API int Buzzer(int nCount, int nOnTime, int nOffTime);

/* ---- User memory and logos ------------------------------------------------------------ */

/* User memory areas by iType: 0 (128 bytes), 1 (512000), 11h (4096), 12h (65536); types
   other than 0 need firmware 1.16 (else 20), other types give 21. A request must lie inside
   the area (offset >= 0, length >= 1, offset + length <= size), else 21 with nothing sent. */

/* Clears area 0 / the area of iType. */
ORVPW_API int UserMemoryInit(void);
ORVPW_API int UserMemoryInitEx(int iType);
/* Reads nLength bytes of area 0 into pData (nLength bytes); a shorter answer gives 5. */
ORVPW_API int UserMemoryRead(int nOffset, int nLength, unsigned char* pData);
/* Reads nLength bytes of the area into pData (at most nLength bytes written; 30 s);
   *pReadLen (may be NULL): the bytes received, also after a failure. */
ORVPW_API int UserMemoryReadEx(int iType, int nOffset, int nLength, unsigned char* pData,
                               int* pReadLen);
/* Writes nLength bytes of pData to area 0 / the area of iType. */
ORVPW_API int UserMemoryWrite(int nOffset, int nLength, const unsigned char* pData);
ORVPW_API int UserMemoryWriteEx(int iType, int nOffset, int nLength, const unsigned char* pData);
/* Logos (older command set, firmware 1.14 and later; else 20). LogoGet: the printer's
   answer about logo iNum into pData (at most ORVPW_LOGO_DATA_SIZE bytes), its length into
   *pLen. */
ORVPW_API int LogoGet(int iNum, unsigned char* pData, int* pLen);
/* Prints logo iNum from the printer's memory at (xStart, yStart). */
ORVPW_API int LogoLoad(int iNum, int xStart, int yStart);
/* Stores the image file pFile (BMP, JPEG, PNG, TIFF, GIF; cut to 752 x 640, 1 bit) as logo
   iNum named by the first 4 characters of pName (padded with spaces). Load failure: 71. */
ORVPW_API int LogoSave(int iNum, const char* pName, const char* pFile);
ORVPW_API int LogoDelete(int iNum);

/* ---- Card scanner (older command set; the newer one gives 20) ---------------------- */
/* Scan request of ScanStartEx. 32-bit fields at the byte offsets given; the raw-buffer
   pointers are real pointers: on 64-bit pRawFront sits at 592 and pRawRear at 600 (the
   record is 608 bytes), on 32-bit at 588 and 592. */
typedef struct ORVPW_SCAN_INFO {
    int32_t scan_side;     /*   0: 0 front, 1 rear, 2 both */
    int32_t data_type;     /*   4: 1 or 8, the start command's type */
    int32_t pre_proc;      /*   8: 0 or 1 */
    int32_t card_type;     /*  12: 0 ID-1 card (85.60 x 53.98 mm); other: crop to the edges found */
    int32_t image_proc;    /*  16 */
    int32_t resolution;    /*  20: 600, 400, 300, 200 or 100 dpi */
    int32_t data_type2;    /*  24: bits per pixel of the scan and of the files: 1, 8 or 24
                                   (0: as data_type) */
    int32_t brightness;    /*  28: index 0..8 */
    int32_t threshold;     /*  32: 0..255 */
    int32_t margin_left;   /*  36: 0..255 */
    int32_t margin_top;    /*  40: 0..255 */
    int32_t scan_width;    /*  44: 0..65535; 0 and 0: read from the scanner */
    int32_t scan_height;   /*  48 */
    int32_t image_width;   /*  52: out, dots at 600 dpi */
    int32_t image_height;  /*  56: out */
    int32_t ImageFormat;   /*  60: 0 not saved, 8 raw bytes into FrontFile, 1 BMP, 3 JPEG,
                                   4 PNG, 6 TIFF */
    char FrontFile[260];   /*  64: read up to its first zero or its 260th byte */
    char Rear_File[260];   /* 324 */
    int32_t nRawSize;      /* 584: out, raw bytes read */
    unsigned char* pRawFront; /* optional: receives the raw bytes of the front, at most
                                 ORVPW_SCAN_RAW_SIDE_SIZE */
    unsigned char* pRawRear;  /* optional: the same for the rear */
} ORVPW_SCAN_INFO;
/* The raw buffer of one scan, and the most a pRawFront / pRawRear buffer receives. */
#define ORVPW_SCAN_RAW_SIZE 16386048
#define ORVPW_SCAN_RAW_SIDE_SIZE (ORVPW_SCAN_RAW_SIZE / 2)
/* The buffers of ScanGetParameters and ScanReadShading receive at most this many bytes. */
#define ORVPW_SCAN_DATA_SIZE 8300

/* Scans with side p1 (0 front, 1 rear, 2 both), type p2 (1 or 8) and pre-processing p3 at
   600 dpi, brightness index 4, threshold 240, scan size 540 x 860, image 2031 x 1275, into
   the JPEG files "scan_front.jpg" and "scan_rear.jpg". */
ORVPW_API int ScanStart(int p1, int p2, int p3);
/* The scan the record describes (lpScanInfo: an ORVPW_SCAN_INFO). A raw read shorter than
   the image gives 97; a scanner error character its status. */
ORVPW_API int ScanStartEx(void* lpScanInfo);
/* The scanner's status as two characters. */
ORVPW_API int ScanStatus(char* st0, char* st1);
/* The last scan status, without I/O. */
ORVPW_API int GetScanStatus(void);
/* Reports the last status; sends nothing. */
ORVPW_API int ScanStop(int mode);
ORVPW_API int ScanInitialize(void);
/* Parameters of type Type (a character, e.g. '1'): at most ORVPW_SCAN_DATA_SIZE bytes into
   data, their count into *length. */
ORVPW_API int ScanGetParameters(int Type, unsigned char* data, int* length);
ORVPW_API int ScanPutParameters(int Type, unsigned char* data, int Length);
/* Calibration of type Type at Location, then the status polled until the scanner is done. */
ORVPW_API int ScanCalibration(int Type, int Location);
ORVPW_API int ScanReadShading(int Type, unsigned char* data, int* length);
ORVPW_API int ScanWriteShading(int Type, unsigned char* data, int Length);
ORVPW_API int ScanExtended(void);

/* ---- Heat tables ------------------------------------------------------------------ */

/* Sends an on-time (heat) table to a newer printer: nSize > 0 sends the nSize bytes of
   pData (at most the table's 278 bytes: a larger size or a NULL pData gives status 21 and
   sends nothing); nSize <= 0 loads section nSection of the tone file ("<data>/Temp/orvprt.ini",
   keys Yv1..Kb2, Ov, Ob, Bv, Bb), or the built-in table when that section has none. The
   older command set gives status 20. */
ORVPW_API int N_SetOnTimeTable(int nSection, unsigned char* pData, int nSize);
/* Start of printing on a newer printer (`$SOP` with p1, the rewrite option; p1 1 selects
   two-pass colour, 0 one pass); when the printer reports on-time data type 1 (or back to 0)
   the matching heat table follows. The older command set succeeds without sending. */
ORVPW_API int N_StartOfPrinting(int p1);
/* On-time ratio of an older printer (firmware 1.37 and later, else status 20): three mono
   on-times clamped to 10..100 and a colour on-time clamped to 40..200. */
ORVPW_API int SetOntimeRatio(int p1, int p2, int p3, int p4);

/* ---- Password, lock and encryption ---------------------------------------------- */

/* A password is its text cut to 8 bytes and padded with zero bytes (NULL or "" = 8 zero
   bytes). When the printer works in triple-DES mode, passwords and keys travel enciphered
   under its key. Needs firmware 1.28 or later (else -1, status 20). No password or key
   reaches the log: dumps show "<secret, N bytes>". A locked printer refuses other commands
   with status 43; a wrong password gives the printer's 45. */
#define ORVPW_PASSWORD_ANSWER_SIZE 64  /* ChangePassword 8878h/8879h answer, terminated */
#define ORVPW_ENCRYPTION_KEY_SIZE 24   /* SetEncryption pKey */
#define ORVPW_AES_KEY_DATA_SIZE 48     /* ConfigureAES / SetEncryptionAES pData */

/* iType 0: change the password from pPassword1 to pPassword2; 1234h: set the initial
   password pPassword1; 1235h: enter the password pPassword1 (a second entry before a query
   type: 20); 8877h: end the entry; 8878h / 8879h: the printer's password answer into
   pPassword1 / pPassword2 (ORVPW_PASSWORD_ANSWER_SIZE bytes, terminated; a longer answer:
   5). Other iType: 21, nothing sent. */
ORVPW_API int ChangePassword(int iType, char* pPassword1, char* pPassword2);
/* iType 1 locks the printer (pPassword unused), 0 unlocks it with pPassword; other: 21. */
ORVPW_API int LockPrinter(int iType, char* pPassword);
/* Encryption mode and triple-DES key (pKey: ORVPW_ENCRYPTION_KEY_SIZE bytes). Newer command
   set: firmware 3.10 and later; older: 1.28 and later (else 20). iType 0: encryption off,
   1: triple DES; 2: reads the mode (newer: the printer's two mode bytes into pKey[0..1], the
   mode in pKey[1]; older: the mode in pKey[0]); 3: reads the printer's key into pKey and
   installs it for encryption; 4: sends the key in pKey to the printer and installs it;
   5 (newer set): the same with the built-in default key. Other iType: 21, nothing sent. A
   key that does not decrypt: 44. */
ORVPW_API int SetEncryption(int iType, unsigned char* pKey);
/* Raw AES key management (newer command set; older: 20). nType 1 with nValue 0: *pResult =
   the printer's AES word (odd: AES on); 1/1 switches AES on, 1/2 resets it; 2/0: the
   wrapped data key (48 bytes) into pData; 2/1: sends the 48 wrapped bytes of pData. Any
   other nType sends the query 1/0 and gives *pResult 0. pResult may be NULL. */
ORVPW_API int ConfigureAES(int nType, int nValue, int* pResult, unsigned char* pData);
/* AES mode and data key (newer command set). nType 0: AES off and the data key forgotten;
   1: AES on; 2: *pResult = the AES word (odd: on); 3: reads the printer's data key, 32
   clear bytes into pData (ORVPW_AES_KEY_DATA_SIZE bytes; 44 when it does not unwrap);
   4: installs the 32-byte data key of pData when AES is on (when it is off nothing is sent,
   *pResult = the AES word and the status is 0); 5: 98 (not supported); other: 21. */
ORVPW_API int SetEncryptionAES(int nType, int* pResult, unsigned char* pData);
/* Host terminal lock and its release (newer command set; the older set succeeds without
   sending anything). */
ORVPW_API int N_RequestTerminalLock(void);
ORVPW_API int N_ReleaseTerminalLock(void);

/* ---- Magnetic stripe -------------------------------------------------------------- */

/* Areas and their texts (data characters only: no sentinels, no LRC):
     track 1  up to 76 characters 20h-5Fh except '?'   bad character 61, too long 64
     track 2  up to 37 characters '0'-'>' (30h-3Eh)     62, 65
     track 3  up to 104 characters '0'-'>'              63, 66
     JIS-II   up to 69 bytes 20h-7Fh, A1h-DFh           67, 68
   iTrack selects areas: 1, 2, 3 one track, 4 tracks 1-3, 5 JIS-II, 6 all four; anything
   else gives 60. Masks (nTrack of MS_EncodeOption, p1 of the N_ exports): 1 track 1,
   2 track 2, 4 track 3, 8 JIS-II. A bad text stops the write before anything is written to
   the card. When the printer works with data encryption, track data travels enciphered and
   answers that do not decipher fail with 44. Track texts never reach the log. A card must
   be in the printer (Card_Insert). */
#define ORVPW_TRACK_TEXT_SIZE 128          /* track and JIS-II outputs of the reads */
#define ORVPW_JITTER_DATA_SIZE 8192        /* N_MS_JitterRead data */
#define ORVPW_BINARY_TRACK_HEX_SIZE 500    /* ReadBinaryFromMS hex texts, terminated */

/* Writes the selected tracks 1-3 with coercivity 2. A NULL text writes what the library
   last wrote or read for that track; an empty text leaves the track out. */
ORVPW_API int MS_Write(int iTrack, const char* pTrack1, const char* pTrack2, const char* pTrack3);
ORVPW_API int LUM_MS_Write(int iTrack, const char* pTrack1, const char* pTrack2, const char* pTrack3);
/* As MS_Write with the coercivity nCoercivity (passed to the printer as one byte). */
ORVPW_API int MS_WriteEx(int iTrack, const char* pTrack1, const char* pTrack2, const char* pTrack3,
                         int nCoercivity);
ORVPW_API int LUM_MS_WriteEx(int iTrack, const char* pTrack1, const char* pTrack2, const char* pTrack3,
                             int nCoercivity);
/* As MS_WriteEx with UTF-16 texts (char16_t, terminated; wchar_t is 32 bits on Linux). The
   texts are converted to UTF-8; JIS-II is never written. */
ORVPW_API int MS_WriteExW(int iTrack, const char16_t* pTrack1, const char16_t* pTrack2,
                          const char16_t* pTrack3, int nCoercivity);
/* As MS_WriteEx plus nJisLen bytes of JIS-II data (iTrack 5 or 6; nJisLen 0 leaves it out). */
ORVPW_API int MS_WriteAll(int iTrack, int nCoercivity, const char* pTrack1, const char* pTrack2,
                          const char* pTrack3, const unsigned char* pJisData, int nJisLen);
/* Reads the selected areas; each given buffer (ORVPW_TRACK_TEXT_SIZE bytes) receives its
   text, terminated. A card without data: the printer's 37. */
ORVPW_API int MS_Read(int iTrack, char* pTrack1, char* pTrack2, char* pTrack3);
ORVPW_API int LUM_MS_Read(int iTrack, char* pTrack1, char* pTrack2, char* pTrack3);
/* As MS_Read plus the JIS-II bytes (ORVPW_TRACK_TEXT_SIZE bytes) and their count. */
ORVPW_API int MS_ReadAll(int iTrack, char* pTrack1, char* pTrack2, char* pTrack3, unsigned char* pJisData,
                         int* pJisLen);
/* Sets the coercivity only. */
ORVPW_API int MS_Coercivity(int p1);
/* The coercivity MS_Write uses: always 2 (the printer is not asked). */
ORVPW_API int MS_GetCoercivity(int nTrack, int* pCoercivity);
/* Loads tracks 1-3 (NULL texts skipped) into the encoder without writing. */
ORVPW_API int MS_SendEncodeData(const char* pTrack1, const char* pTrack2, const char* pTrack3);
/* Sets the coercivity and writes the data already loaded for mask nTrack (nOption 0; bits
   1, 2, 4 of nOption: the printer's encode options). Firmware 1.34 and later. Mask 0: 24. */
ORVPW_API int MS_EncodeOption(int nTrack, int nOption, int nCoercivity);
/* Newer path: writes the areas of mask p1 (texts and nJis2 bytes of JIS-II, at most 127
   each, else 21, nothing sent; the printer checks the characters). p1 0: 24. */
ORVPW_API int N_MS_Write(int p1, const char* pTrack1, const char* pTrack2, const char* pTrack3,
                         const unsigned char* pJisData, int nJis2);
/* Newer path: reads the areas of mask p1 into the given buffers (ORVPW_TRACK_TEXT_SIZE
   bytes each; NULL skips). */
ORVPW_API int N_MS_Read(int p1, char* pTrack1, char* pTrack2, char* pTrack3, unsigned char* pJisData,
                        int* pJisLen);
/* Jitter measurement of track nTrack (1-4) after a read (nWrite 0) or a write (nWrite 1):
   up to ORVPW_JITTER_DATA_SIZE bytes into pData, their count into *pLen. No data: 69. */
ORVPW_API int N_MS_JitterRead(int nWrite, int nTrack, unsigned char* pData, int* pLen);
/* Writes raw bytes to the tracks of mask p1 (1, 2, 4), each given as nLen hex digits (0-9,
   A-F, a-f; at most 498, else 21, nothing sent; an odd count sends the track without data). */
ORVPW_API int WriteBinaryToMS(int p1, int nLen1, const char* pHex1, int nLen2, const char* pHex2, int nLen3,
                              const char* pHex3);
/* Reads raw bytes of the tracks of mask p1 as upper-case hex text (ORVPW_BINARY_TRACK_HEX_SIZE
   bytes each, terminated) and the digit counts. NULL outputs are skipped. */
ORVPW_API int ReadBinaryFromMS(int p1, int* pLen1, char* pHex1, int* pLen2, char* pHex2, int* pLen3,
                               char* pHex3);
/* Tells the printer to get ready for stripe input (newer command set; older: 20). */
ORVPW_API int InputMSReady(void);

/* ---- Contact chip cards ----------------------------------------------------------- */

/* Sockets (cno): 0 the card station, 1 the second IC socket, 2 to 5 SAM 1 to 4 of the SAM
   board, 6 the SAM in the printer's own socket, 7 SAM 5, 8 the SAM board. A cno outside
   0..8 or a NULL out pointer gives -1, status 21, before anything is sent. Reader errors
   leave statuses 121 to 159 ("[IC] ..." messages); 5 a broken reader answer (the next call
   purges the line); 20 an APDU shorter than 5 bytes or firmware without the command.
   Answers are copied into caller buffers of ORVPW_IC_ATR_SIZE (ATRs) and
   ORVPW_IC_RESPONSE_SIZE (responses) bytes; a longer answer gives status 70 and nothing is
   written. On sockets 0 and 1 of a printer whose card-station reader the PC also sees,
   this build still goes through the printer (no PC/SC route yet). */

/* Board type character of the contact reader ('0' to '3', firmware 1.09 and later). */
ORVPW_API int CheckBoardType(unsigned char* pType);
/* IC board and SAM board reader kinds: 1 POS Pro, 0 GemCore Serial (firmware 1.18 and
   later). */
ORVPW_API int CheckBoardTypeEx(unsigned char* pIcBoard, unsigned char* pSamBoard);
/* SIM check result (nSlot is only logged; firmware 1.08 and later). */
ORVPW_API int CheckSIM(int nSlot, int* pResult);
/* SAM check result byte (firmware 1.08 and later). */
ORVPW_API int CheckSAM(unsigned char* pResult);
/* Presses the contacts onto the card in the station (up to 28 s). */
ORVPW_API int IC_ContactOn(void);
/* Ejects the card (nCmd is only logged). */
ORVPW_API int IC_Eject(int nCmd);
/* Powers the card in socket cno up; its ATR into lpbRXData, its length into *pdwRXSize.
   Retries once (after pressing the contacts on, unless the reader refused the command).
   Sockets 6, and 7 on a POS Pro SAM board, have no power control: success, no ATR. */
ORVPW_API int IC_PowerOn(int cno, uint32_t* pdwRXSize, unsigned char* lpbRXData);
/* As IC_PowerOn with the reader's EMV mode nMode: 0 none, 1 (the library runs T=1 itself
   for a T=1 card, negotiating IFSD 254 before the first APDU; status 254 when the card
   never confirms it), 2 and others the reader's own EMV modes. A non-zero mode powers the
   card down first. */
ORVPW_API int IC_PowerOnEx(int cno, uint32_t* pdwRXSize, unsigned char* lpbRXData, int nMode);
/* Powers the card in socket cno down (retries once when the reader refused the command). */
ORVPW_API int IC_PowerOff(int cno);
/* Sends the APDU (dwTXSize bytes) to the card in socket cno; the response, SW1 SW2 last,
   into lpbRXData, its length into *pdwRXSize. The APDU goes out cut to Lc + 5 bytes (a
   trailing Le is dropped; 7 + Lc for an extended-length APDU); an Lc announcing more bytes
   than given gives status 21. Retried up to twice on status 5 or 121. In EMV mode 1 a card
   that never answers usably gives status 133 (or the reader's status), and the card must
   be powered up again. */
ORVPW_API int IC_Input(int cno, uint32_t dwTXSize, const unsigned char* lpbTXData,
                       uint32_t* pdwRXSize, unsigned char* lpbRXData);
/* As IC_Input without the retries. */
ORVPW_API int IC_Output(int cno, uint32_t dwTXSize, const unsigned char* lpbTXData,
                        uint32_t* pdwRXSize, unsigned char* lpbRXData);
/* Newer firmware runs the reader itself (commands &ICS, &IPO, &ISA, &IPF; the printer's
   status word is the status); with the older command set these use the reader frames.
   p1 is the socket (0..255). */
ORVPW_API int N_IC_ChangeSlot(int p1);
ORVPW_API int N_IC_PowerOn(int p1, int* pRxLen, unsigned char* pRxData);
ORVPW_API int N_IC_Data(int p1, int nTxSize, const unsigned char* pTxData, int* pRxLen,
                        unsigned char* pRxData);
ORVPW_API int N_IC_PowerOff(int p1);

/* ---- Memory cards ------------------------------------------------------------------- */

/* Synchronous memory cards in a contact socket (cno 0..8 except 6; -1, status 21 otherwise).
   bCardType picks the card (1: 256 bytes, 32 protection bits, 3-byte code and a 3-attempt
   counter; 2: 1024 bytes, a protection bit per byte, 2-byte code and an 8-attempt counter;
   other types on a GemCore Serial reader only); bSubCardType goes to the memory-card
   library. iType is the area: 1 main memory, 2 protection bits, 3 security memory (21 for
   others). A GemCore Serial reader carries at most 249 bytes a write and 252 a read, 8-bit
   addresses (16-bit for types 2 and 3); a POS Pro reader types 1 and 2 within the card's
   areas (main memory of type 2 ends before its counter at 1021): anything else is refused
   (21) before it is sent. Statuses: 165 no route to the card (reader kinds unknown), 167 no
   answer to the reset, 172 the card is locked or refused the access, 173 the card did not
   take a write (read back), 174 a rejected code (one attempt spent), 176 a broken reader
   answer, 121..159 reader errors. */

/* Powers the card up; its ATR (at most ORVPW_IC_ATR_SIZE bytes) into pAtr. */
ORVPW_API int IC_GSCPowerUp(int cno, unsigned char bCardType, unsigned char bSubCardType, unsigned char* pAtr,
                            uint32_t* pdwAtrLen);
/* Powers the card down. */
ORVPW_API int IC_GSCPowerDown(int cno);
/* Writes dwLengthToWrite bytes at dwAddressToWrite of area iType. Protection bits: the
   bytes given are compared with the card's and the matching ones protected. */
ORVPW_API int IC_GSCWrite(int cno, int iType, unsigned char bCardType, unsigned char bSubCardType,
                          uint32_t dwAddressToWrite, uint32_t dwLengthToWrite, const unsigned char* pData);
/* Reads area iType into pData (dwLengthToRead bytes at most; the fixed-size areas, security
   memory 4 / 3 bytes and protection bits 4 / 32 bytes, are cut to it); the count into
   *pdwLength. */
ORVPW_API int IC_GSCRead(int cno, int iType, unsigned char bCardType, unsigned char bSubCardType,
                         uint32_t dwAddressToRead, uint32_t dwLengthToRead, unsigned char* pData,
                         uint32_t* pdwLength);
/* Presents the verification code. A wrong code costs one attempt (174); a card without
   attempts left gives 172 and is not written. */
ORVPW_API int IC_GSCVerify(int cno, unsigned char bCardType, uint32_t dwCodeLength, const unsigned char* pCode);
/* Erases (GemCore Serial reader, card types 5, 6, 7, 8, 29, 30; 21 otherwise). */
ORVPW_API int IC_GSCErase(int cno, unsigned char bCardType, unsigned char bSubCardType,
                          uint32_t dwAddressToErase, uint32_t dwLengthToErase);
/* Restores (GemCore Serial reader, card types 6, 29, 30; 21 otherwise). */
ORVPW_API int IC_GSCRestore(int cno, unsigned char bCardType, unsigned char bSubCardType);


/* ---- Contactless cards -------------------------------------------------------------- */
/* nDev / nAntenna, RF device: 1, 2, 3 the RF module (from firmware 4.00 the newer module:
   1 and 3 act as 5, 2 as 7); 5, 7 the newer module; 4 (PC/SC reader), 6 (UHF reader) and
   8 (serial MIFARE/FeliCa reader) are not driven by this version: status 98. Other
   numbers: status 21.
   Card types: 0 MIFARE Classic, 1 ISO/IEC 15693, 2 ISO/IEC 14443-4 type A, 3 ISO/IEC 14443
   type B, 4 PC/SC reader card, 8 type A chosen by the card's SAK (0 or 2), 9 FeliCa;
   others: status 21.
   nKey: 'A' or 'B' (lower case accepted) selects MIFARE key A or B; keys are 6 bytes.
   Statuses beside the common ones: 5 a bad reader or card answer, 34 no card came in (card
   insert), 70 an answer larger than the caller's buffer (nothing copied), 81 the module or
   reader could not do the command (no card, refused key or block), 82/83 the module
   refused the packet, 84 the card did not answer in time, 88 more than one card in the
   field, 98 not available for this reader or card type.
   Caller buffers: card data (UID, ATS, ATR, inventory) ORVPW_RF_CARD_DATA_SIZE bytes;
   APDU responses and block data ORVPW_RF_RESPONSE_SIZE bytes (room for an extended-length
   response: a MIFARE block read writes 16 bytes); version texts ORVPW_RF_VERSION_SIZE bytes
   (cut to fit, zero-terminated); a sector ORVPW_RF_SECTOR_SIZE bytes. */
#define ORVPW_RF_CARD_DATA_SIZE 256
#define ORVPW_RF_RESPONSE_SIZE 65538
#define ORVPW_RF_VERSION_SIZE 256
#define ORVPW_RF_SECTOR_SIZE 64

/* Moves a card to the RF station (from the hopper when none is in the printer); up to
   26 s; no card: status 34. */
ORVPW_API int RF_CardInsert(void);
/* Whether a card answers in the field of nDev (device 1 first moves a card in). */
ORVPW_API int RF_CardCheck(int nDev, int CardType);
/* Powers on a MIFARE Classic card: *pCardType = 0, its UID into pRx, length in *pRxLen. */
ORVPW_API int RF_PowerOn(int nDev, int* pCardType, int* pRxLen, unsigned char* pRx);
/* Powers on a card of CardType and activates it (RATS for type 2, ATTRIB for type 3): pRx
   receives the UID (type A), the PUPI (type B), the inventory answer (15693) or, on the
   newer module, the reader's ATR. */
ORVPW_API int RF_PowerOnEx(int nDev, int CardType, int* pRxLen, unsigned char* pRx);
/* As RF_PowerOnEx; the ATS of a type A card into pAts (ORVPW_RF_CARD_DATA_SIZE bytes). */
ORVPW_API int RF_PowerOnEx2(int nDev, int CardType, int* pRxLen, unsigned char* pRx, int* pAtsLen,
                            unsigned char* pAts);
/* As RF_PowerOnEx; the card's SAK into *pSak. */
ORVPW_API int RF_PowerOnEx_Mifare(int nDev, int CardType, int* pRxLen, unsigned char* pRx,
                                  unsigned char* pSak);
/* Switches the field (or the newer module's card) off and forgets the card. */
ORVPW_API int RF_PowerOff(int nDev);
/* As RF_PowerOff. */
ORVPW_API int RF_PowerOffEx(int nDev, int CardType);
/* Card type 0: reads MIFARE block nBlock (0..255) after authenticating its sector with the
   6-byte key pKeyOrApdu and key nKey (a sector is authenticated again only when the key
   changes); nInLen, when above 0, must be at least 6. Other card types: sends the APDU
   pKeyOrApdu of nInLen bytes (at least 1; the newer module takes up to 255) and returns
   the card's response with its status word. The answer goes to pRx, its length to *pRxLen. */
ORVPW_API int RF_Read(int nDev, int nCardType, int nBlock, int nInLen, const unsigned char* pKeyOrApdu,
                      int nKey, int* pRxLen, unsigned char* pRx);
/* Card type 0: writes the 16 bytes of pDataOrApdu to MIFARE block nBlock with key nKey from
   pKey (*pRxLen = 0); nInLen, when above 0, must be at least 16. Other card types: as
   RF_Read with the APDU pDataOrApdu. */
ORVPW_API int RF_Write(int nDev, int nCardType, int nBlock, int nInLen, const unsigned char* pDataOrApdu,
                       int* pRxLen, unsigned char* pRx, int nKey, const unsigned char* pKey);
/* MIFARE value blocks (RF module only): adds / subtracts the 4 bytes of pValue (passed as
   given; the card reads them least significant byte first) to the value of nSourceBlock
   and stores the result in nTargetBlock, after authenticating nSourceBlock's sector. */
ORVPW_API int RF_Increment(int nDev, int nSourceBlock, int nTargetBlock, const unsigned char* pValue, int nKey,
                           const unsigned char* pKey);
ORVPW_API int RF_Decrement(int nDev, int nSourceBlock, int nTargetBlock, const unsigned char* pValue, int nKey,
                           const unsigned char* pKey);
/* Authenticates the sector of nBlock with key nKey from pKey. */
ORVPW_API int RF_Authenticate(int nDev, int nBlock, int nKey, const unsigned char* pKey);
/* Copies value block nBlock into the card's transfer buffer / the buffer into nBlock (RF
   module only). */
ORVPW_API int RF_Restore(int nDev, int nBlock);
ORVPW_API int RF_Transfer(int nDev, int nBlock);
/* What the module answers for sector nSector (the packet it sends is the restore's) into
   pData (ORVPW_RF_SECTOR_SIZE bytes). */
ORVPW_API int RF_ReadSector(int nDev, int nSector, unsigned char* pData);
/* Newer printers run the reader themselves with these; on older ones each falls back to
   the RF_ operation above. Byte arguments (antenna, card type, block, on-time) 0..255. */
/* The reader's version text into pVersion (ORVPW_RF_VERSION_SIZE bytes). */
ORVPW_API int N_RF_GetVersion(char* pVersion);
/* *pStatus: the printer's card status byte (older printers: 1 when a card answered). */
ORVPW_API int N_RF_CheckCard(int nAntenna, int* pStatus);
/* Powers the card on; its data into pRx (ORVPW_RF_CARD_DATA_SIZE bytes). */
ORVPW_API int N_RF_PowerOn(int nAntenna, int nCardType, int nOnTime, int* pRxLen, unsigned char* pRx);
/* Sends an APDU of nTxSize bytes; the response into pRx (ORVPW_RF_RESPONSE_SIZE bytes). */
ORVPW_API int N_RF_Data(int nAntenna, int nCardType, int nTxSize, const unsigned char* pTxData, int* pRxLen,
                        unsigned char* pRx);
/* Loads and authenticates MIFARE key nKey ('A' = 65 takes pKeyA, anything else pKeyB) for
   nBlock's sector. */
ORVPW_API int N_RF_SetKey(int nAntenna, int nKey, int nBlock, const unsigned char* pKeyA,
                          const unsigned char* pKeyB);
/* Reads MIFARE block nBlock into pRx (16 bytes). */
ORVPW_API int N_RF_ReadData(int nAntenna, int nBlock, int* pRxLen, unsigned char* pRx);
/* Writes nLength bytes of pData to block nBlock (older printers: exactly 16). */
ORVPW_API int N_RF_WriteData(int nAntenna, int nBlock, int nLength, const unsigned char* pData);
/* Value block increment / decrement with the 4 bytes of pValue. */
ORVPW_API int N_RF_IncBlock(int nAntenna, int nSourceBlock, int nTargetBlock, const unsigned char* pValue);
ORVPW_API int N_RF_DecBlock(int nAntenna, int nSourceBlock, int nTargetBlock, const unsigned char* pValue);
/* Powers the card off. */
ORVPW_API int N_RF_PowerOff(int nAntenna);
/* Version text of the contactless module (ModuleType 'R' or 'T'; others and a NULL pInfo:
   status 21) into pInfo (ORVPW_RF_VERSION_SIZE bytes). */
ORVPW_API int Get_ModuleInfo(int ModuleType, char* pInfo);

/* ---- Other contactless readers ----------------------------------------------------
   The UHF reader (RF device 6) takes RCP frames: BBh, message type 0, code, payload length
   (2 bytes, big-endian), payload, 7Eh, CRC-16 (big-endian). The serial MIFARE/FeliCa reader
   (RF device 8) takes its own frames (02h, length, command, data, check byte) and answers in
   the same form with its status byte in place of the command. Both travel through the
   printer (enciphered when the printer's encryption is triple DES).
   Answers go into a caller buffer of ORVPW_RF_RESPONSE_SIZE bytes with their length in
   *pAnswerLen; on failure the buffer and length are left as they were, except after a
   reader error answer (status 81), which is given whole.
   Statuses beside the common ones: 5 an answer that is not whole frames (bad length, end
   mark, CRC or check byte), 20 an empty frame, 21 a refused argument (code, type, block or
   byte outside 0..255, a negative or too long payload, a null buffer; nothing is sent),
   70 an answer larger than the buffer, 81 the UHF reader's error answer (code FFh). */
#define ORVPW_RF_RCP_TEXT_SIZE 256
/* RCP request with code Code and the one payload byte Type; the answer's payloads. */
ORVPW_API int RF_RCP_ReaderCheck(int Code, int Type, unsigned char* pAnswer, int* pAnswerLen);
/* RCP request with code nCode (0..255) and pnPCPSLen (0..65535) payload bytes; the payloads
   of the (up to three) answer frames, one after the other. */
ORVPW_API int RF_RCP_SendRead(int nCode, const unsigned char* pPCPS, int pnPCPSLen, unsigned char* pAnswer,
                              int* pAnswerLen);
/* The caller's whole RCP frame (pnPCPSLen bytes, at least 3; 0 or less: status 20) as it is;
   the reader's answer bytes as they came. */
ORVPW_API int RF_RCP_SendRead_Direct(const unsigned char* pFrame, int pnPCPSLen, unsigned char* pAnswer,
                                     int* pAnswerLen);
/* Kept for old callers: send nothing and fail (status 98). */
ORVPW_API int RF_RCP_Send(int nCode, const unsigned char* pPCPS, int pnPCPSLen);
ORVPW_API int RF_RCP_Read(unsigned char* pAnswer, int* pAnswerLen);
/* Texts of an RCP error answer of PCPlen bytes (at least 8; fewer: status 5): its error code
   (byte 5), failed command (byte 6) and detail code (byte 7), each into a buffer of
   ORVPW_RF_RCP_TEXT_SIZE bytes. */
ORVPW_API int RF_RCP_ErrorMessage(const unsigned char* pError, int PCPlen, char* pErrorText, char* pCommandText,
                                  char* pDetailText);
/* Serial reader: FeliCa polling. */
ORVPW_API int RF_DUALI_SERIAL_Polling_Felica(int* pAnswerLen, unsigned char* pAnswer);
/* Serial reader: FeliCa read (nMode 'R') or write (nMode 'S', 16 bytes from pData) of block
   nBlock (0..255) of the card whose 8-byte IDm is pIdm. nUnused is not used. */
ORVPW_API int RF_DUALI_SERIAL_RF_Read_Write_Felica(int nMode, const unsigned char* pIdm, int nBlock, int nUnused,
                                                   const unsigned char* pData, int* pAnswerLen,
                                                   unsigned char* pAnswer);
/* Serial reader, MIFARE: idle request; anticollision and select. */
ORVPW_API int RF_DUALi_SERIAL_Mifare_idle_Req(int* pAnswerLen, unsigned char* pAnswer);
ORVPW_API int RF_DUALi_SERIAL_Mifare_Anti_Sel_Level(int* pAnswerLen, unsigned char* pAnswer);
/* Serial reader, MIFARE: authenticate block nBlock (0..255) with the 6-byte key pKey; nKeySelect
   0 key A, 4 key B. */
ORVPW_API int RF_DUALi_SERIAL_Mifare_AuthKey(int nKeySelect, const unsigned char* pKey, int nBlock, int* pAnswerLen,
                                             unsigned char* pAnswer);
/* Serial reader, MIFARE: write 16 bytes from pData to block nBlock (0..255); nUnused is not used. */
ORVPW_API int RF_DUALi_SERIAL_Mifare_Write(int nBlock, const unsigned char* pData, int nUnused, int* pAnswerLen,
                                           unsigned char* pAnswer);
/* Serial reader, MIFARE: read block nBlock (0..255). */
ORVPW_API int RF_DUALi_SERIAL_Mifare_Read(int nBlock, int* pAnswerLen, unsigned char* pAnswer);
/* Firmware for the printer's RF module from the file pFile (at most ORVPW_RF_FIRMWARE_MAX_SIZE
   bytes). Printers with firmware below 4.00 carry the older module: the file goes to it
   (erase, 128-byte chunks, verify) before the call returns; status 82 an empty file, 87 the
   module reports no mode, 81 a refused chunk, 5 a verify mismatch. Firmware 4.00 and later
   carry the newer module: the call returns once the module has taken the start (status 9
   when it refuses, 82 for a file of fewer than 8 bytes, 3 while a download runs) and
   DownloadStatus follows the transfer (*pStep bytes sent, *pStatus percent). Status 21 a
   file that cannot be read. */
#define ORVPW_RF_FIRMWARE_MAX_SIZE 65536
ORVPW_API int RF_Download(const char* pFile);

/* ---- LUM_ twins ------------------------------------------------------------------ */

ORVPW_API int LUM_RF_CardInsert(void);
ORVPW_API int LUM_RF_CardCheck(int nDev, int CardType);
ORVPW_API int LUM_RF_PowerOn(int nDev, int* pCardType, int* pRxLen, unsigned char* pRx);
ORVPW_API int LUM_RF_PowerOnEx(int nDev, int CardType, int* pRxLen, unsigned char* pRx);
ORVPW_API int LUM_RF_PowerOff(int nDev);
ORVPW_API int LUM_RF_Read(int nDev, int nCardType, int nBlock, int nInLen, const unsigned char* pKeyOrApdu,
                          int nKey, int* pRxLen, unsigned char* pRx);
ORVPW_API int LUM_RF_Write(int nDev, int nCardType, int nBlock, int nInLen, const unsigned char* pDataOrApdu,
                           int* pRxLen, unsigned char* pRx, int nKey, const unsigned char* pKey);
ORVPW_API int LUM_RF_Increment(int nDev, int nSourceBlock, int nTargetBlock, const unsigned char* pValue,
                               int nKey, const unsigned char* pKey);
ORVPW_API int LUM_RF_Decrement(int nDev, int nSourceBlock, int nTargetBlock, const unsigned char* pValue,
                               int nKey, const unsigned char* pKey);
ORVPW_API int LUM_Get_ModuleInfo(int ModuleType, char* pInfo);

ORVPW_API int LUM_SetLogPathFile(const char* pLogFile);
ORVPW_API int LUM_SetLogPathFileMonth(const char* pLogPath, const char* pLogFile, int nMonth);
ORVPW_API int LUM_SetConnectPort(int PortType);
ORVPW_API int LUM_SetOpenType(int OpenType);
ORVPW_API int LUM_OpenDevice(char* pName, int iPortNum);
ORVPW_API int LUM_OpenDeviceEx(char* pName, uint32_t dwFlags);
ORVPW_API int LUM_CloseDevice(int iDeviceType);
ORVPW_API int LUM_Get_PrinterInfo(char* pResult);
ORVPW_API int LUM_ListDevices(uint32_t* pArg1, char* pArg2, uint32_t dwFlags);
ORVPW_API int LUM_ResetDevice(void);
ORVPW_API int LUM_Card_Insert(void);
ORVPW_API int LUM_Card_Eject(int cmd);
ORVPW_API int LUM_Card_Flip(void);
ORVPW_API int LUM_CheckFeeder(int* pFeeder);
ORVPW_API int LUM_SetCardInputDirection(int nDir);
ORVPW_API int LUM_SetCardInputOption(int nMode);
ORVPW_API int LUM_SetCardReadyPosition(int nType);
ORVPW_API int LUM_CheckRibbon(int* pRibbon);
ORVPW_API int LUM_GetRibbonInfo(int nType, char* pInfo, int* pLen);
ORVPW_API int LUM_GetRibbonSensor(int* pSensor);
ORVPW_API int LUM_SetRibbonSync(void);
ORVPW_API int LUM_SetRibbonSyncOption(int nType);
ORVPW_API int LUM_SetRibbonType(int nRibbonType, int nHalfStart, int nHalfWidth);
ORVPW_API int LUM_GetParameters(int nItem, char* pValue, int* pLen);
ORVPW_API int LUM_AdjustIntensity(int nColor, int nIntensity);
ORVPW_API int LUM_OffsetXaxisPrintStartPosition(int nXstart, int nXend);
ORVPW_API int LUM_OffsetYaxisPrintStartPosition(int nYstart);
ORVPW_API int LUM_PrintPintAdjust(int nOffset);
ORVPW_API int LUM_SetMonoPrintMode(int nMode);
ORVPW_API int LUM_SetTPHResistance(int nResistance);
ORVPW_API int LUM_Get_Status(char* st0, char* st1);
ORVPW_API int LUM_Get_StatusEx(char* st0, char* st1);
ORVPW_API int LUM_DeviceErrorClear(void);
ORVPW_API int LUM_Set_LanguageID(int nLangID);
ORVPW_API int LUM_Get_StatusMessage(int nStatus, int nType, char* pMessage);
ORVPW_API int LUM_LCD_DISPLAY(int byMode, char* byData, int nDataLen);
ORVPW_API int LUM_UserLCDMemoryWrite(int iType, int nLCDLine, int nDataFormat, char* pData);
ORVPW_API int LUM_UserLCDMemoryWriteEx(int iType, int nLCDLine, int nDataFormat, char* pFilename);
ORVPW_API int LUM_UserLCDMemoryRead(int iType, int nLCDLine, char* pData, int* pLen);
ORVPW_API int LUM_UserLCDMemoryReadEx(int iType, int nLCDLine, char* pFilename);
ORVPW_API int LUM_Buzzer(int nCount, int nOnTime, int nOffTime);
ORVPW_API int LUM_UserMemoryInit(void);
ORVPW_API int LUM_UserMemoryInitEx(int iType);
ORVPW_API int LUM_UserMemoryRead(int nOffset, int nLength, unsigned char* pData);
ORVPW_API int LUM_UserMemoryReadEx(int iType, int nOffset, int nLength, unsigned char* pData,
                                   int* pReadLen);
ORVPW_API int LUM_UserMemoryWrite(int nOffset, int nLength, const unsigned char* pData);
ORVPW_API int LUM_UserMemoryWriteEx(int iType, int nOffset, int nLength, const unsigned char* pData);
ORVPW_API int LUM_Image_Adjust(const char* pSrc, const int* pSrcRect, const char* pDst,
                               const int* pDstRect, int iMode1, int iMode2, int iMode3);
ORVPW_API int LUM_Image_Send(int xPos, int yPos, const char* imagefilename, char sw1, char sw2, int level, int mode);
ORVPW_API int LUM_Image_SendEx(int xPos, int yPos, const char* imagefilename, char sw1, char sw2, int level,
                               int mode, int nGrayLevel);
ORVPW_API int LUM_Image_ProcessSend(int xPos, int yPos, const char* imagefilename, char sw1, char sw2,
                                    int nGrayLevel, int nMode);
ORVPW_API int LUM_Image_SaveMode(int nMode);
ORVPW_API int LUM_Image_Buffer_Clear(int iType);
ORVPW_API int LUM_Image_Print(int nColorMode, int nOverlayMode);
ORVPW_API int LUM_Image_PrintEx(int nRibbonType, int nBlackMode);
ORVPW_API int LUM_Image_VarnishSend(int xPos, int yPos, const char* varnishimage, int level, int mode);
ORVPW_API int LUM_Image_VarnishSendEx(int nType, const int* pBlack, const int* pWhite);
ORVPW_API int LUM_TextToBmpMake(const char* cFileName, const char* cStr, const char* FontName, int FontType,
                                int FontSize);
ORVPW_API int LUM_TextToBmpMakeEx(const char* cFileName, const char* cStr, const char* FontName, int FontType,
                                  int FontSize, int Resolution);
ORVPW_API int LUM_ColorTextToBmpMakeEx(const char* cFileName, const char* cStr, const char* FontName,
                                       int FontType, int FontSize, int Resolution, uint32_t Color);
ORVPW_API int LUM_GetMACAddress(unsigned char* pAddress);
ORVPW_API int LUM_DeviceDirectSend(const char* pCommand);
ORVPW_API int LUM_DeviceDirectSend2(const unsigned char* pCommand, int nLen, int nTimeOut,
                                    int nRcv);
ORVPW_API int LUM_DeviceDirectGet2(unsigned char* pAnswer, int* pLen);

ORVPW_API int LUM_CheckBoardType(unsigned char* pType);
ORVPW_API int LUM_CheckSIM(int nSlot, int* pResult);
ORVPW_API int LUM_CheckSAM(unsigned char* pResult);
ORVPW_API int LUM_IC_ContactOn(void);
ORVPW_API int LUM_IC_Eject(int nCmd);
ORVPW_API int LUM_IC_PowerOn(int cno, uint32_t* pdwRXSize, unsigned char* lpbRXData);
ORVPW_API int LUM_IC_PowerOff(int cno);
ORVPW_API int LUM_IC_Input(int cno, uint32_t dwTXSize, const unsigned char* lpbTXData,
                           uint32_t* pdwRXSize, unsigned char* lpbRXData);
ORVPW_API int LUM_IC_Output(int cno, uint32_t dwTXSize, const unsigned char* lpbTXData,
                            uint32_t* pdwRXSize, unsigned char* lpbRXData);

#ifdef __cplusplus
}
#endif

/* Size of the version text buffers of Get_PrinterInfo and Get_PrinterInfoEx. */
#define ORVPW_VERSION_TEXT_SIZE 64
/* Caller buffer sizes of the printer control exports. */
#define ORVPW_RIBBON_INFO_SIZE 256    /* GetRibbonInfo text */
#define ORVPW_PARAMETER_TEXT_SIZE 64  /* GetParameters text */
#define ORVPW_RF_TAG_SIZE 9           /* GetRfTag data */
/* The largest answer data a printer sends (the library's answer buffer): the size of the
   buffers of GetSystemInformation, DeviceDirectGet2, DP_DirectCommand and LaminatorGetInfo. */
#define ORVPW_ANSWER_SIZE 8300
#define ORVPW_SYSTEM_INFO_SIZE ORVPW_ANSWER_SIZE  /* GetSystemInformation record */
#define ORVPW_IP_ADDRESS_SIZE 4       /* N_SetIPAddress / N_GetIPAddress */
/* Contact chip cards: ATR buffers (IC_PowerOn, IC_PowerOnEx, N_IC_PowerOn; an ATR has at
   most 33 bytes) and response buffers (IC_Input, IC_Output, N_IC_Data: an extended-length
   response of 65536 bytes and its status word). */
#define ORVPW_IC_ATR_SIZE 33
#define ORVPW_IC_RESPONSE_SIZE 65538
#define ORVPW_PRODUCTION_TEXT_SIZE 256 /* production texts, terminator included */
#define ORVPW_MAC_ADDRESS_SIZE 6
#define ORVPW_DP_RESULT_SIZE 5         /* dispenser result record */
#define ORVPW_DP_COMMAND_MAX 1024      /* DP_DirectCommand bytes */
#define ORVPW_FIRMWARE_MAX_SIZE (64 * 1024 * 1024)  /* firmware file bytes */
/* A firmware download step (erase, load, verify) that the printer has not completed after
   this many seconds ends the download with status 4. */
#define ORVPW_FIRMWARE_STEP_LIMIT_S 600
#define ORVPW_LCD_LINE_READ_SIZE 257  /* UserLCDMemoryRead: format byte + 256-byte bitmap */
#define ORVPW_LOGO_DATA_SIZE 8300     /* LogoGet: the largest answer of the printer */

/* Ints of the N_PrintJobStatus record. */
#define ORVPW_PRINT_JOB_STATUS_COUNT 8

/* Listing texts (ListDevices pArg2, GetDeviceInformation), device paths, board records. */
#define ORVPW_DEVICE_TEXT_SIZE 64
#define ORVPW_DEVICE_PATH_SIZE 260
#define ORVPW_BOARD_RECORD_SIZE 31

#ifdef __cplusplus
/* As LUM_SetDescription, exported under its decorated C++ name only: GCC and Clang spell
   it "_Z14SetDescriptionPc" (an int function taking one char*). */
ORVPW_API int SetDescription(char* pDescription);
/* Exported under its decorated C++ name only ("_Z25Card_MoveFlipperToPrinterv", a
   function without arguments returning int): a C program looks that name up with dlsym.
   Moves the card from the flipper back to the print position (older command set; the
   newer one gives status 20). */
ORVPW_API int Card_MoveFlipperToPrinter();
/* Exported under its decorated C++ name only ("_Z13Image_BarcodeiiiiiiiiiPc": nine ints
   and a char*). Logs its arguments and returns as the last status says (0 when it is 0);
   draws nothing. */
ORVPW_API int Image_Barcode(int nType, int n1, int n2, int n3, int n4, int n5, int n6, int n7, int n8,
                            char* pText);
#endif
/* Size of the message buffer of Get_StatusMessage: texts are cut to 511 bytes at a UTF-8
   character boundary and terminated. */
#define ORVPW_STATUS_MESSAGE_SIZE 512

#endif /* ORVPW_H */
