// The exchange engine: writes a command, reads and validates the answer, retries after
// transport failures, re-sends a partly written command, and resolves time-outs into the
// printer's status.
#include <cstring>
#include <vector>

#include "core/answer_parser.h"
#include "core/command_set.h"
#include "core/controller.h"
#include "core/status_request.h"
#include "diag/log.h"
#include "platform/clock.h"
#include "platform/event_loop.h"

namespace {

// Limits how many answers that echo another command's mnemonic one read may drop; the eleventh
// such answer ends the read with ERR_KD_RESPONSE_FRAME.
constexpr int kMaxMismatches = 10;

}  // namespace

// ---------------------------------------------------------------------------------------

int CKDCtrl::KD_MakeCommand(const KD_Request& r, uint8_t* out, int outSize) {
    // The generation flag picks the builder. The newer builder receives the address of
    // m_LastCommandId, which KD_ResolveStatus saves and restores around its own status request.
    // The two builders take the request's fields in different orders: the older one takes p2 first
    // and two zero arguments before the data.
    if (m_NewKDCL)
        return KDCL_MakeCommand(r.id, &m_LastCommandId, r.p1, out, static_cast<size_t>(outSize),
                                r.p2, r.p3, r.p4, r.p5, r.data, r.length);
    return KDCL_MakeCommandOld(r.p2, r.id, r.p1, out, static_cast<size_t>(outSize), r.p3, r.p4,
                               r.p5, 0, 0, r.data, r.length);
}

int CKDCtrl::KD_Exchange(const KD_Request& r) {
    // Header, parameters and CR plus room for the data.
    std::vector<uint8_t> command(static_cast<size_t>(r.length > 0 ? r.length : 0) + 512);
    int length = KD_MakeCommand(r, command.data(), static_cast<int>(command.size()));
    // KD_ChangesPrinter(r.id) decides whether a command that was written whole may be written
    // again after its answer is lost.
    return KD_PortWriteRead(command.data(), length, r.answerType, r.timeoutUs, r.flag,
                            KD_ChangesPrinter(r.id));
}

// ---------------------------------------------------------------------------------------

int CKDCtrl::KD_PortWriteRead(const uint8_t* command, int length, int answerType, int timeoutUs,
                              int flag, bool changesPrinter) {
    // A command shorter than 3 bytes is refused before the printer is claimed, so this return
    // takes no guard and releases none.
    if (length < 3 || command == nullptr) {
        KD_Log1("  Command Length(%d) Error - Not Send", length);
        return SetStatus(ERR_KD_COMMAND_ERROR);
    }
    m_Active = 1;
    TouchIo();
    int guard = AcquirePrinter();
    // A nonzero guard means another thread kept the printer past the wait. That status is
    // returned, and ReleasePrinter is not called because nothing was acquired.
    if (guard != 0) return SetStatus(guard);
    m_BusyCode = KD_EXCHANGING;

    // Sets the number of tries. It is m_RetryTimes (3 by default), or 1 while m_bFirstOpen is set,
    // and at least 2 on either network port type. For example, a network port during the first
    // open goes from 1 try to 2.
    int tries = m_RetryTimes;
    if (m_bFirstOpen) tries = 1;
    if ((m_PortType == KD_PORT_NET || m_PortType == KD_PORT_NE2) && tries < 2) tries = 2;

    int status = 0;
    int written = 0;
    bool resendMark = false;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) KD_Log1("   KD_PortWriteRead - retry = [%d]", attempt + 1);
        // Each try checks the port again before writing, and the busy code is set again after that
        // check. A ribbon-near-end status is not a reason to skip the write.
        status = KD_PortCheck(0);
        m_BusyCode = KD_EXCHANGING;
        if (status == ERR_KD_RIBBON_NEAR_END) status = 0;
        // After an earlier try wrote only part of the command, ResendSequence clears the printer's
        // error before the same command is written again. Its nested exchanges run on this thread
        // under the same guard.
        if (resendMark && status == 0) {
            status = ResendSequence(timeoutUs);
            if (status == ERR_KD_RIBBON_NEAR_END) status = 0;
        }
        resendMark = false;
        written = 0;
        if (status == 0) status = CP_WriteDevice(command, length, &written);

        // A command that changes the printer and reached it whole may have been carried out:
        // it is never written again (the caller asks the printer what it did instead).
        const bool deliveredWhole = changesPrinter && written == length;
        // A partial write closes the port and clears the status, and the next try re-sends the
        // command after a pause (2 s by default). On the last try the code goes on to read. After
        // the loop, the older generation then reports ERR_DEV_IO_ERROR because resendMark is set
        // and the written count falls short.
        if (status == ERR_DEV_IO_ERROR && written > 0 && !deliveredWhole) {
            KD_Log1("   ERR_DEV_IO_ERROR : dwWritten = [%d / %d], iStatus = [%d] -> [0]", written,
                    length, status);
            KD_PrinterClose();
            status = 0;
            resendMark = true;
            if (attempt + 1 < tries) {
                KD_PumpMessages(m_Waits.resendPauseMs);
                continue;
            }
        }
        if (status == 0) {
            status = KD_ReadResponse(answerType, timeoutUs, flag, g_pRxBuffer != nullptr);
            // On FTDI printer ports, whatever the read returned ends the tries. On other port
            // types, only a successful read does.
            if (m_PortType == KD_PORT_USB || status == 0) break;
        }
        // Any status from 1 to 1000 ends the tries at once and is kept as it is.
        if (status >= 1 && status <= 1000) break;
        // A transport error marks the port for a purge. In the newer generation only the network
        // port types try again. Each further try waits transportRetryMs first, 2.1 s by default.
        if (KD_IsTransportError(status)) {
            m_PurgeNeeded = 1;
            if (deliveredWhole) {
                KD_Log1("   answer lost after a whole write (%d): not written again", status);
                break;
            }
            if (m_NewKDCL) {
                if (m_PortType != KD_PORT_NET && m_PortType != KD_PORT_NE2) break;
                KD_Log3("time %d(%d)", tries, attempt);
            }
            KD_PumpMessages(m_Waits.transportRetryMs);
            KD_Log1("   DEVICE WRITE ERROR - m_DevArrivalTime = [%d], m_DevRemoveTime = [%d]",
                    static_cast<int>(m_DevArrivalTime.load()),
                    static_cast<int>(m_DevRemoveTime.load()));
        }
        // Any other status above 1040: next try at once.
    }
    m_BusyCode = KD_IDLE;

    // In the newer generation, a status up to 1000 (negative values included) is returned without
    // KD_ResolveStatus, so no status request is sent. A higher status goes on to the resolution
    // below.
    if (m_NewKDCL && status <= 1000) {
        if (m_Reopened && status == 0) m_Reopened = 0;
        m_Active = 0;
        TouchIo();
        ReleasePrinter();
        return SetStatus(status);
    }
    // A command that was never written whole is reported as ERR_DEV_IO_ERROR without asking the
    // printer anything.
    if ((resendMark && status == 0) || written != length) {
        KD_Log1("   ERR_DEV_IO_ERROR - Written = %d / %d ", written, length);
        status = ERR_DEV_IO_ERROR;
    } else {
        // This is taken before KD_ResolveStatus replaces the status, because afterwards the
        // time-out can no longer be seen.
        const bool unanswered = status == ERR_KD_USB_TIME_OUT || KD_IsTransportError(status);
        status = KD_ResolveStatus(status, flag);
        // A newer-form command whose answer never came stays a failure even when the status
        // request says the printer is fine: its answer data would be the status request's.
        // Nor is an idle printer proof that a command changing the printer ran, in either
        // generation (a port cycle that forgives the time-out included).
        if ((m_NewKDCL || changesPrinter) && unanswered && KD_IsSuccessLike(status)) {
            KD_Log1("   no answer: status request %d does not show the command ran", status);
            status = ERR_KD_USB_TIME_OUT;
            // Clearing m_RspCount keeps callers from reading the status request's answer data as
            // the command's own answer.
            m_RspCount = 0;
        }
    }
    // A clean exchange clears m_Reopened, and a transport failure marks the port for a purge.
    if (m_Reopened && status == 0)
        m_Reopened = 0;
    else if (KD_IsTransportError(status))
        m_PurgeNeeded = 1;
    m_BusyCode = KD_IDLE;
    m_Active = 0;
    TouchIo();
    ReleasePrinter();
    return SetStatus(status);
}

// Runs the same try loop as KD_PortWriteRead, but with answer type 1 and flag 1 fixed, no re-send
// after a partial write and no whole-write check. The newer generation stops at the first
// transport error on every port type.
int CKDCtrl::KD_PortWriteRead_RCP(const uint8_t* command, int length, int timeoutUs) {
    if (length < 3 || command == nullptr) {
        KD_Log1("  Command Length(%d) Error - Not Send", length);
        return SetStatus(ERR_KD_COMMAND_ERROR);
    }
    int guard = AcquirePrinter();
    if (guard != 0) return SetStatus(guard);
    m_Active = 1;
    m_BusyCode = KD_EXCHANGING;
    int tries = m_bFirstOpen ? 1 : m_RetryTimes.load();
    if ((m_PortType == KD_PORT_NET || m_PortType == KD_PORT_NE2) && tries < 2) tries = 2;
    int status = 0;
    int written = 0;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) KD_Log1("   KD_PortWriteRead - retry = [%d]", attempt + 1);
        status = KD_PortCheck(0);
        m_BusyCode = KD_EXCHANGING;
        if (status == ERR_KD_RIBBON_NEAR_END) status = 0;
        written = 0;
        if (status == 0) status = CP_WriteDevice(command, length, &written);
        if (status == 0) {
            status = KD_ReadResponse(1, timeoutUs, 1, g_pRxBuffer != nullptr);
            if (status == 0) break;
        }
        if (status >= 1 && status <= 1000) break;
        if (KD_IsTransportError(status)) {
            m_PurgeNeeded = 1;
            if (m_NewKDCL) break;
            // The pause comes only when another try follows.
            if (attempt + 1 < tries) KD_PumpMessages(m_Waits.transportRetryMs);
        }
    }
    m_BusyCode = KD_IDLE;
    if (!(m_NewKDCL && status <= 1000)) {
        if (status == 0 && written != length) {
            KD_Log1("   ERR_DEV_IO_ERROR - Written = %d / %d ", written, length);
            status = ERR_DEV_IO_ERROR;
        } else {
            // The older generation, or a status above 1000, goes through KD_ResolveStatus with
            // flag 1.
            status = KD_ResolveStatus(status, 1);
        }
    }
    if (m_Reopened && status == 0)
        m_Reopened = 0;
    else if (KD_IsTransportError(status))
        m_PurgeNeeded = 1;
    m_Active = 0;
    TouchIo();
    ReleasePrinter();
    return SetStatus(status);
}

// Re-send after a partly written command: clear the printer's error (two attempts at most),
// then the caller writes the same command again.
int CKDCtrl::ResendSequence(int timeoutUs) {
    KD_Log1("   RE-SEND (Clear Error)");
    // Empties the read buffer first. If that fails, its status is returned before any command is
    // written.
    int status = KD_ClearReadBuffer(1);
    if (status != 0) return status;
    uint8_t command[64];
    // Each round asks for the status and then writes a clear-error command. Only a time-out, a
    // command error or a clear-not-needed answer to the clear uses up one of the two rounds; any
    // other answer is returned.
    for (int attempts = 2; attempts > 0;) {
        KD_Log1("   GET_STATUS check ");
        int length = KD_MakeCommand({.id = KD_Cmd::StatusRequest}, command, sizeof command);
        // The status request goes through the full exchange engine as a nested call. The printer
        // guard lets this thread in again.
        status = KD_PortWriteRead(command, length, 0, 5000000, 1);
        if (status == 0) return 0;

        KD_Log1("   CLEAR_ERROR  ");
        length = KD_MakeCommand({.id = KD_Cmd::ClearError}, command, sizeof command);
        int written = 0;
        // The clear-error command is written directly, so it gets no retries and no status
        // resolution.
        status = CP_WriteDevice(command, length, &written);
        if (status != 0) return status;
        // Waits 30 s after a reopen when the caller's time-out is under 30 s, and 3 s otherwise.
        // For example, a reopened port with a 5-s time-out waits 30 s, while a 40-s time-out waits
        // 3 s.
        int wait = (m_Reopened && timeoutUs < 30000000) ? 30000000 : 3000000;
        status = KD_ReadResponse(0, wait, 0, 0);
        KD_Log1("   KD_DeviceErrorClear - iStatus = [%d] (retry)", status);
        if (status == ERR_KD_USB_TIME_OUT || status == ERR_KD_COMMAND_ERROR ||
            status == ERR_KD_CLEAR_NOT_NEEDED) {
            KD_ClearReadBuffer(1);
            --attempts;
            status = 0;
        } else {
            return status;
        }
        if (m_Reopened) {
            if (status != 0) return status;
            m_Reopened = 0;
        } else if (status != 0) {
            return status;
        }
    }
    // After two rounds that both end in the accepted answers, status is 0 here, so the caller
    // writes the command again anyway.
    return status;
}

// ---------------------------------------------------------------------------------------
// Answer reader: reads until one answer (or the expected number of answers) is complete,
// feeding the bytes to the answer state machine.

int CKDCtrl::KD_ReadResponse(int answerType, int timeoutUs, int flag, int longAnswer) {
    uint8_t receive[kReadChunk];
    int mismatches = 0;
    // A caller that writes a buffer for several answers sets m_ExpectedAnswers beforehand. At
    // least one answer is always awaited, and the count is set back to 0 at the end of every call.
    if (m_ExpectedAnswers < 1) m_ExpectedAnswers = 1;
    m_RspStatusWord = 0;
    m_RspDataLength = 0;

    uint8_t* destination = m_RspData;
    int capacity = kResponseBufferSize;
    // A long answer is stored in the caller's g_pRxBuffer up to g_nRxBufferSize. When that buffer
    // is null, the answer falls back to m_RspData as a normal answer.
    if (longAnswer) {
        m_RxFilled = 0;
        if (g_pRxBuffer == nullptr) {
            KD_Log2("g_pRxBuffer is NULL");
            longAnswer = 0;
        } else {
            destination = g_pRxBuffer;
            capacity = g_nRxBufferSize;
        }
    }
    m_RspCount = 0;
    AnswerParser parser(answerType, flag, longAnswer != 0, destination, capacity, g_nRspSize);

    int status = 0;
    bool complete = false;
    uint16_t refusedWord = 0;
    for (;;) {
        // Read until bytes arrive, the read fails or the time-out passes. Every transport read
        // waits for bytes up to the time-out and returns as soon as some arrive, so the answer
        // is taken the moment it is there. A read that comes back empty before the time-out
        // is asked again after a 1-ms pause, never in a tight loop.
        int received = 0;
        int readStatus = 0;
        // A time-out of zero or less gives a zero limit. An empty first read then stops at once,
        // with no sleep.
        const uint64_t limitUs = timeoutUs > 0 ? static_cast<uint64_t>(timeoutUs) : 0;
        const uint64_t start = orvpw::platform::MicroCounter();
        const uint32_t startTick = orvpw::platform::TickCount();
        for (;;) {
            readStatus = CP_ReadDevice(receive, timeoutUs, &received);
            if (readStatus != 0 || received != 0) break;
            if (orvpw::platform::MicroCounter() - start >= limitUs) break;
            orvpw::platform::SleepMs(1);
        }
        KD_Log3("Response - Read n Bytes: %d == %d (%d ms) C iStatus %d", received, received,
                static_cast<int>(orvpw::platform::TickCount() - startTick), readStatus);
        KD_LogDump(receive, received, DUMP_FW_DLL);

        if (readStatus != 0) {
            status = readStatus;
            break;
        }
        // Handles a read that came back empty at the time-out. An acknowledgment already seen
        // counts as one finished answer. Nothing stored is a time-out, and a network port is
        // closed first. Partly stored data is a frame error.
        if (received == 0) {
            if (parser.WaitingAfterAck()) {
                KD_Log1("   nLastAction = KD_ACK(06) => Success");
                status = 0;
                complete = true;
                --m_ExpectedAnswers;
            } else if (parser.Stored() == 0) {
                if (m_PortType == KD_PORT_NET || m_PortType == KD_PORT_NE2) KD_PrinterClose();
                status = ERR_KD_USB_TIME_OUT;
            } else {
                status = ERR_KD_RESPONSE_FRAME;
            }
            break;
        }

        complete = false;
        int pos = 0;
        // One chunk can hold several answers. Feed advances pos, and each finished or failed
        // answer lowers the expected count.
        while (pos < received) {
            AnswerParser::Event event = parser.Feed(receive, received, pos);
            if (event == AnswerParser::Event::NeedMore) break;
            --m_ExpectedAnswers;
            if (event == AnswerParser::Event::Failed) {
                status = parser.FailStatus();
                break;
            }
            status = 0;
            complete = true;
            // A newer-form answer must echo the command it answers.
            if (m_NewKDCL && parser.SawHeader()) {
                // The echo sits at header bytes 2 to 4, and the sent mnemonic sits at bytes 1 to 3
                // of the last command header.
                const uint8_t* echo = parser.Header() + 2;
                const uint8_t* sent = m_LastCommandHeader + 1;
                bool echoesBufferedCommand = false;
                for (int i = 0; i < m_BufferedCommands; ++i)
                    echoesBufferedCommand = echoesBufferedCommand || std::memcmp(echo, m_BufferedMnemonics[i], 3) == 0;
                if (echoesBufferedCommand) {
                    // The answer of a later command of the same buffer.
                } else if (std::memcmp(echo, "XXX", 3) == 0 ||
                    (echo[0] == 0xB2 && echo[1] == 0x18 && echo[2] == 0x00)) {
                    KD_Log2("Command Not Support - %c%c%c != %c%c%c", sent[0], sent[1], sent[2],
                            echo[0], echo[1], echo[2]);
                } else if (std::memcmp(echo, sent, 3) != 0) {
                    int low = parser.StatusWord() & 0xFF;
                    KD_Log2("Command Mismatch - %c%c%c != %c%c%c  (%x) ", sent[0], sent[1],
                            sent[2], echo[0], echo[1], echo[2], low);
                    // A mismatch whose low status byte is 0, 1 or 6 is taken as another command's
                    // answer and dropped. With any other low byte, the answer is kept.
                    if (low == 0 || low == 1 || low == 6) {
                        if (++mismatches > kMaxMismatches) {
                            status = ERR_KD_RESPONSE_FRAME;
                            break;
                        }
                        // An answer to another command: drop it and read on.
                        KD_Log2("Retry Mismatch");
                        complete = false;
                        // The dropped answer did not count, so the expected count is raised again
                        // before parsing resumes in the same chunk.
                        ++m_ExpectedAnswers;
                        parser.DiscardStored();
                        parser.ClearHeader();
                        parser.Restart();
                        continue;
                    }
                }
            }
            // Of several answers to one buffer, a refusal counts even when a later answer is clean.
            if (m_NewKDCL && parser.SawHeader() && parser.StatusWord() != 0 && refusedWord == 0)
                refusedWord = parser.StatusWord();
            // Once enough answers are in, any bytes left in this chunk are not parsed.
            if (m_ExpectedAnswers <= 0) break;
            parser.Restart();
        }
        if (status != 0) {
            KD_Log2("NOT ERR_KD_OK %d", status);
            break;
        }
        // While answers are still expected, the next chunk is read under the same time-out.
        if (complete && m_ExpectedAnswers <= 0) break;
    }

    m_ExpectedAnswers = 0;
    if (parser.SawHeader()) {
        std::memcpy(m_RspHeader, parser.Header(), sizeof m_RspHeader);
        m_RspStatusWord = refusedWord != 0 ? refusedWord : parser.StatusWord();
        m_RspDataLength = parser.DataLength();
    }
    // On status-word port types, a nonzero word is turned into the status by KD_AnswerStatus. On
    // other types, the status's low 16 bits become the word; for example, status 0x12345 gives
    // word 0x2345.
    if (KD_PortCarriesStatusWord(m_PortType)) {
        if (m_RspStatusWord != 0) status = KD_AnswerStatus(*this);
    } else {
        m_RspStatusWord = static_cast<uint16_t>(status & 0xFFFF);
    }
    // A time-out or a frame error can leave stray bytes behind, so the next check purges the port.
    if (status == ERR_KD_USB_TIME_OUT || status == ERR_KD_RESPONSE_FRAME) m_PurgeNeeded = 1;
    const int stored = parser.Stored();
    m_RspCount = stored;
    m_RxFilled = longAnswer ? stored : 0;
    KD_Log3("Response - Data Length = %d, Status = %Xh, nLastAction = %d, [%d of %d]", stored,
            status, parser.StateNumber(), stored, static_cast<int>(m_RspDataLength));
    KD_LogDump(destination, stored, DUMP_RESPONSE);
    return SetStatus(status);
}

// ---------------------------------------------------------------------------------------

int CKDCtrl::KD_ResolveStatus(int status, int flag) {
    // During the first open, time-outs and I/O errors are returned as they are, and no status
    // request is sent.
    if (m_bFirstOpen && (status == ERR_KD_USB_TIME_OUT || status == ERR_DEV_IO_ERROR))
        return status;
    // The status request below overwrites the last command: keep the timed-out one.
    const int timedOutCommand = m_LastCommandId;
    uint8_t timedOutHeader[5];
    std::memcpy(timedOutHeader, m_LastCommandHeader, sizeof timedOutHeader);

    if (status == ERR_KD_USB_TIME_OUT || status == ERR_DEV_IO_ERROR) {
        KD_Log1("   ERR_KD_USB_TIME_OUT( %d ) -> KDCL_GET_STATUS", status);
        uint8_t command[64];
        int length = KD_MakeCommand({.id = KD_Cmd::StatusRequest}, command, sizeof command);
        int written = 0;
        int writeStatus = CP_WriteDevice(command, length, &written);
        // A status request that was written lets its answer become the status. An I/O error on
        // that read gets one more read of 6 s.
        if (KD_IsSuccessLike(writeStatus)) {
            status = KD_ReadResponse(
                0, m_NewKDCL ? m_Waits.statusRequestNewerUs : m_Waits.statusRequestOlderUs, 1, 0);
            if (status == ERR_DEV_IO_ERROR) status = KD_ReadResponse(0, 6000000, 1, 0);
        } else if (m_NewKDCL) {
            status = writeStatus;
            for (int pass = 2; pass >= 1; --pass) {
                KD_Log2("  Check retry %d", pass);
                KD_PrinterClose();
                KD_PumpMessages(m_Waits.recoveryPauseMs);
                status = KD_PortCheck(1);
                if (KD_IsSuccessLike(status)) {
                    length = KD_MakeCommand({.id = KD_Cmd::StatusRequest}, command, sizeof command);
                    status = CP_WriteDevice(command, length, &written);
                    if (status == 0) status = KD_ReadResponse(0, m_Waits.statusRequestNewerUs, 1, 0);
                    if (timedOutCommand == static_cast<int>(KD_Cmd::PrintJobStatus) && status == 0) {
                        KD_Log2("   PJS Check retry");
                        length = KD_MakeCommand({.id = KD_Cmd::PrintJobStatus}, command, sizeof command);
                        status = CP_WriteDevice(command, length, &written);
                        if (KD_IsSuccessLike(status)) status = KD_ReadResponse(0, 15000000, 1, 0);
                    }
                }
                if (KD_IsSuccessLike(status)) break;
            }
        } else {
            status = writeStatus;
        }
        // Restores the timed-out command's id, which the status request replaced.
        m_LastCommandId = timedOutCommand;
    }
    // The newer generation stops here: no prefix mapping and no port cycle.
    if (m_NewKDCL) return status;

    // A time-out of a command whose saved header starts with one of these prefixes is reported as
    // ERR_KD_COMMAND_ERROR.
    if (status == ERR_KD_USB_TIME_OUT) {
        static const char* const unknownToOlder[] = {".\r", "MR", "MW", "GSI", "CLE", "A ", "PUC",
                                                     "PUR", "PMS", "PWS", "PUS", "PLS", "PDE",
                                                     "PDS", "%rf", "%RF"};
        for (const char* prefix : unknownToOlder) {
            if (std::strncmp(reinterpret_cast<const char*>(timedOutHeader), prefix,
                             std::strlen(prefix)) == 0) {
                KD_Log1("   ERR_KD_USB_TIME_OUT => ERR_KD_COMMAND_ERROR");
                return ERR_KD_COMMAND_ERROR;
            }
        }
    }
    if (status == ERR_KD_USB_TIME_OUT || KD_IsTransportError(status)) {
        KD_Log1("   ERR_KD_USB_TIME_OUT (%d) - KD_PrinterOpen", status);
        // On FTDI port types, the port is cycled, closed if it is still open, and followed by a
        // pause. Every port type returns the status unchanged.
        if (m_PortType == KD_PORT_USB || m_PortType == KD_PORT_SCN) {
            // The cycle re-plugs the device so that the next command finds it working; the
            // command itself got no answer, so its failure stands even after a good cycle.
            int cycle = CP_CyclePort();
            KD_Log1("   CP_CyclePort = %d", cycle);
            if (CP_IsOpen()) {
                KD_PrinterClose();
                KD_PumpMessages(m_Waits.recoveryPauseMs);
            }
            // With flag 1 and a cycle result outside 1001 to 1003, this only adds a log line and
            // leaves the status as it is.
            if (flag == 1 && (cycle < 1001 || cycle > 1003))
                KD_Log1("   KD_PrinterOpen => OK => %d (USB I/F ERROR)", status);
            return status;
        }
        return status;
    }
    return status;
}
