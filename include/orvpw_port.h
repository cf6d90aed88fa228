/*
 * ORVPW port-monitor entry points: the print system hands a spooled card job to the library
 * through these eight calls (on Linux the CUPS backend "orvpw" plays that part).
 *
 * BOOL results are int 0/1. Strings are UTF-16 (char16_t), NUL-terminated. Byte counts are
 * in bytes. *pHandle receives a non-null opaque handle that the other calls take.
 *
 * A port name is "orvpw://ADDRESS[:PORT]", a dotted IPv4 address, "IP_a.b.c.d", "COMn",
 * "/dev/tty...", "ORVUSB" or "FILE:"; it may be given as the printer name of
 * CPL_StartDocPort or as the port name of CPL_OpenPort(Ex). A CUPS queue name is resolved
 * to its device URI when a scheduler answers.
 */
#ifndef ORVPW_PORT_H
#define ORVPW_PORT_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif

#include "orvpw.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Level-1 document information of CPL_StartDocPort (pDocInfo); any member may be NULL. */
typedef struct ORVPW_DOC_INFO_1 {
    const char16_t* pDocName;
    const char16_t* pOutputFile;
    const char16_t* pDatatype;
} ORVPW_DOC_INFO_1;

/* Opens a port by name (no printer traffic yet). Returns 1. */
ORVPW_API int CPL_OpenPort(void* hMonitor, const char16_t* pName, void** pHandle);
/* As CPL_OpenPort, with the printer name as well; clears the last status. Returns 1. */
ORVPW_API int CPL_OpenPortEx(const char16_t* pszPortName, const char16_t* pszPrinterName, void** pHandle,
                             void* pMonitor);
/* Starts a document: job id, printer name (or port name), the watch of the job for a
   cancel (SIGTERM or the scheduler's job state). Returns 1; 0 for a null handle. */
ORVPW_API int CPL_StartDocPort(void* hPort, const char16_t* pPrinterName, uint32_t JobId, uint32_t Level,
                               void* pDocInfo);
/* Feeds spooled job bytes. Returns 1 when handled: *pcbWritten = bytes taken (0 when the
   printer could not be opened and the user chose Retry: the same bytes come again); after
   a failure or a cancel every byte is taken without printer traffic and CPL_EndDocPort
   reports the failure. 0 for a bad handle or buffer, or outside a document. */
ORVPW_API int CPL_WritePort(void* hPort, const uint8_t* pBuffer, uint32_t cbBuf, uint32_t* pcbWritten);
/* Copies at most cbBuffer bytes of the printer's last answer; *pcbRead = bytes copied. */
ORVPW_API int CPL_ReadPort(void* hPort, uint8_t* pBuffer, uint32_t cbBuffer, uint32_t* pcbRead);
/* Ends the document: 1 when it printed (or its owner cancelled it), 0 when it failed; the
   failing status stays readable with GetStatusCode / Get_StatusMessage. */
ORVPW_API int CPL_EndDocPort(void* hPort);
/* Ends a document still running and releases the port. Returns 1. */
ORVPW_API int CPL_ClosePort(void* hPort);
/* Sends the printer commands in lpInBuffer (UTF-16 text of job-stream bytes) and returns
   the answer as UTF-16 text in lpOutBuffer: at most cbOutBuffer bytes, NUL included;
   *pcbReturned = bytes written. Works outside a document. */
ORVPW_API int CPL_GetPrinterDataFromPort(void* hPort, uint32_t ControlID, const char16_t* pValueName,
                                         const char16_t* lpInBuffer, uint32_t cbInBuffer, char16_t* lpOutBuffer,
                                         uint32_t cbOutBuffer, uint32_t* pcbReturned);

#ifdef __cplusplus
}
#endif

#endif /* ORVPW_PORT_H */
