// The print sequences of both command-set generations, panel prints and skips, buffer
// clears and the newer printers' print-job steps.
#include <algorithm>
#include <cstring>

#include "core/controller.h"
#include "core/printer_services.h"
#include "core/status_request.h"
#include "diag/log.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "print/canvas.h"
#include "print/heat_on_open.h"
#include "print/print_data.h"
#include "print/print_job.h"
#include "print/print_state.h"

namespace {

constexpr int kCardEjectUs = 32000000;
constexpr int kSkipPanelsOption = 32;  // $PCP p2 of a skip
constexpr int kPrintSideOption = 16;   // $PCP p2 of a side print

bool Continues(int status) { return KD_IsSuccessLike(status); }

// The controller argument is not used: the buffers always come from the shared print state,
// whichever controller is passed.
CKDPrintBuffers& Buffers(CKDCtrl&) { return KD_Print().m_PrintBuffers; }

// Reads the ribbon type last stored by KD_SetRibbonOlder or KDN_SetPrintType, not one held by the
// controller.
int RibbonType(const CKDCtrl&) { return KD_Print().m_PrintSettings.ribbonType; }

// One older-set panel print ("IS n", "IV n", "I n", "IE n") after its on-time ratio.
int PrintPanelOlder(CKDCtrl& ctrl, KD_Cmd commandId, int panelBit, int number) {
    // The on-time ratio is set first for the panel's bit; if that fails, the print command is
    // never sent and the ratio's status is returned.
    int status = orvpw::print::heat::KD_SetAutoOnTimeRatio(KD_HeatContext(ctrl), RibbonType(ctrl), panelBit, KD_HeatExchange(ctrl));
    if (Continues(status)) status = ctrl.KD_Exchange({.id = commandId, .timeoutUs = kPrintPanelOlderUs,
                                                      .p1 = number});
    if (Continues(status))
        KD_Log2("KD_Image_Print - KD_PortWriteRead : LastStatus = [%d]", status);
    else
        KD_Log1("KD_Image_Print - Fail KD_PortWriteRead : LastStatus = [%d]", status);
    return status;
}

// True when a command's answer never came (a time-out or a lost connection): the printer may
// have carried it out.
bool AnswerLost(int status) { return status == ERR_KD_USB_TIME_OUT || KD_IsTransportError(status); }

// Newer set: a print or end-of-print command whose answer was lost is never sent again; the
// printer's job status tells what it did. The job is followed when the printer shows it has
// taken the print (panels printed in the job, or the job failed with its error); otherwise the
// card's state is unknown and the print fails with the time-out. `endOfPrint`: the job number
// is taken from the record.
int FollowLostPrintCommand(CKDCtrl& ctrl, int lostStatus, bool endOfPrint) {
    KD_Log1("KD_Image_Print - answer lost (%d): asking the printer for its job status", lostStatus);
    // Zeroed so that values the printer does not send read as 0 in the tests below.
    int record[8] = {};
    // If the job-status query itself fails, its own status is returned and the lost command's
    // time-out is dropped.
    const int status = KDN_PrintJobStatus(ctrl, record);
    if (status != 0) return status;
    KD_Log1("KD_Image_Print - job state %d, job %d, error %d, panels %d", record[0], record[1], record[2],
            record[3]);
    // The fields are job state, job number, error and panels printed. A job still printing with 2
    // panels done counts as taken and gives OK; a job in any state other than error with 0 panels
    // gives the time-out.
    if (record[0] == kJobStateError || record[3] > 0) {
        // Only for a lost end of print: KDN_EndOfPrint stored no job number, so the number from
        // the record lets KD_Image_PrintEx cancel this job on failure.
        if (endOfPrint) Buffers(ctrl).m_PrintJobNumber = record[1];
        return ctrl.SetStatus(ERR_KD_OK);
    }
    return ctrl.SetStatus(ERR_KD_USB_TIME_OUT);
}

// Newer set: the print command of a whole side and the end of print that gives the job
// its number.
int PrintSideNewer(CKDCtrl& ctrl, int sideCode) {
    CKDPrintBuffers& b = Buffers(ctrl);
    KD_Log2("Drift %d, tbl_color %d", b.m_Data.drift, b.m_Data.tblColor);
    int status = ctrl.KD_Exchange({.id = KD_Cmd::PrintPanels, .timeoutUs = kPrintPanelUs, .p1 = sideCode,
                                   .p2 = kPrintSideOption, .p3 = b.m_Data.drift, .p4 = b.m_Data.tblColor});
    // A lost answer is replaced by the printer's own verdict from FollowLostPrintCommand; any
    // other status is kept.
    if (AnswerLost(status)) status = FollowLostPrintCommand(ctrl, status, false);
    if (!Continues(status)) return status;
    int panels = 0;
    int job = 0;
    // KDN_EndOfPrint zeroes both outputs first, so after a lost answer the log below shows 0
    // panels and job 0.
    status = KDN_EndOfPrint(ctrl, 1, &panels, &job);
    if (AnswerLost(status)) status = FollowLostPrintCommand(ctrl, status, true);
    KD_Log2("KDN_EndOfPrint - iStatus = %d, panelcount = %d, jobno = %d", status, panels, job);
    return status;
}

// Newer set: configuration item 27 (once), start of printing and print type.
int BeginSideNewer(CKDCtrl& ctrl, int nRibbon) {
    CKDPrintBuffers& b = Buffers(ctrl);
    int offset = 0;
    // A negative m_OffsetY means item 27 has not been read yet. A failed read leaves it negative,
    // so the next side tries again, and KD_ConvertPrinterBuffer uses 16 meanwhile.
    if (b.m_OffsetY < 0 && KD_GetParametersEx(ctrl, 27, &offset) == 0) b.m_OffsetY = offset;
    int status = KD_StartOfPrinting(ctrl, 0);
    if (!Continues(status)) return status;
    // The option passed is the one kept by the previous KDN_SetPrintType, which stores its p3 back
    // into printTypeOption.
    return KDN_SetPrintType(ctrl, nRibbon, 1, b.m_Data.printTypeOption);
}

int Transfer(CKDCtrl& ctrl, int nRibbon, int bBlackPanel, int panels) {
    // The hooks route each panel through KD_ConvertPrinterBuffer and Send2PrintFunctionEx; callers
    // pass 255 for every panel or a single panel bit.
    return KD_TransferOuputBuffer(ctrl, nRibbon, bBlackPanel, panels, KD_PrintDataHooks());
}

bool ColourAllWhite(const CKDPrintBuffers& b) {
    // True only when every colour bit was sent as white and none of them was sent with ink, so the
    // three colour panels can be skipped.
    return (b.m_SentWhitePanel & KD_PANEL_YMC) == KD_PANEL_YMC && (b.m_SentValidPanel & KD_PANEL_YMC) == 0;
}

// Older set: the panels of one side for the YMCKO families (0, 2, 5, 128).
int PrintColourSideOlder(CKDCtrl& ctrl, int nRibbon, int bBlackPanel, int sideCode) {
    CKDPrintBuffers& b = Buffers(ctrl);
    // With a ribbon pass of 3, each panel is transferred just before its print command; otherwise
    // KD_Image_Print has already transferred every panel.
    const bool twoPass = b.m_RibbonPass == 3;
    auto transferBefore = [&](int bit) {
        if (!twoPass) return ERR_KD_OK;
        KD_Log2("KD_Image_Print - nRibbon = %d, bBlackPanel = %d, m_WhitePanel = %Xh, m_ValidPanel = %Xh (C)", nRibbon,
                bBlackPanel, b.m_WhitePanel, b.m_ValidPanel);
        return Transfer(ctrl, nRibbon, bBlackPanel, bit);
    };
    int status = ERR_KD_OK;
    // In two-pass mode nothing of this side has been sent yet, so the sent masks cannot tell that
    // the colour is white; the skip is tried only in one pass.
    if (!twoPass && ColourAllWhite(b)) {
        status = KD_PanelSkip(ctrl, b.m_PrintSide);
    } else {
        // The Y, M and C panels use bits 1, 2 and 4 with numbers sideCode, sideCode + 1 and
        // sideCode + 2; the loop stops at the first failing step.
        for (int index = 0; index < 3 && Continues(status); ++index) {
            status = transferBefore(1 << index);
            if (Continues(status)) status = PrintPanelOlder(ctrl, KD_Cmd::PrintPanels, 1 << index, sideCode + index);
        }
    }
    // Ribbon 5 ends after the three colour panels, matching its 0x07 mask in RibbonPanelMask.
    if (!Continues(status) || nRibbon == 5) return status;
    status = transferBefore(KD_PANEL_K);
    // The K panel is transferred in two-pass mode even when it is not then printed; it is printed
    // only when black is asked for and K was sent with ink.
    if (Continues(status) && bBlackPanel && (b.m_SentValidPanel & KD_PANEL_K))
        status = PrintPanelOlder(ctrl, KD_Cmd::PrintPanels, KD_PANEL_K, sideCode + 3);
    if (Continues(status)) status = transferBefore(KD_PANEL_O);
    if (Continues(status)) status = PrintPanelOlder(ctrl, KD_Cmd::PrintOverlay, KD_PANEL_O, sideCode + 30);
    // Only ribbon 2 goes on, turning the card and printing the mono panel on it.
    if (!Continues(status) || nRibbon != 2) return status;
    status = KD_TurnCard(ctrl);
    if (Continues(status)) status = transferBefore(KD_PANEL_MONO);
    if (Continues(status)) status = PrintPanelOlder(ctrl, KD_Cmd::PrintMono, KD_PANEL_MONO, sideCode + 30);
    return status;
}

// The card after an older-set panel print: 0 and 64 eject (unless no card is in the way),
// 48 ejects turned, other positions keep the card.
int FinishCardOlder(CKDCtrl& ctrl, int nCardPosition) {
    // Positions 0 and 64 ask the feeder first: a reported position of 0, 1 or 5 leaves the card in
    // place. The newer set takes the answer's first byte raw, the older set parses the answer as a
    // number.
    if (nCardPosition == 0 || nCardPosition == 64) {
        orvpw::core::Answer answer;
        int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::CheckFeeder, 3 * orvpw::core::kSeconds);
        if (status != 0) return status;
        const int position = ctrl.m_NewKDCL ? (answer.length > 0 ? answer[0] : 0) : orvpw::core::AnswerNumber(answer);
        if (position == 0 || position == 1 || position == 5) return ERR_KD_OK;
        return ctrl.KD_Exchange({.id = KD_Cmd::CardEject, .timeoutUs = kCardEjectUs});
    }
    // Firmware above 140 ejects the card turned; earlier firmware uses the plain eject.
    if (nCardPosition == 48)
        return ctrl.KD_Exchange({.id = ctrl.m_bFwVersion > 140 ? KD_Cmd::CardEjectTurned : KD_Cmd::CardEject,
                                 .timeoutUs = kCardEjectUs});
    return ERR_KD_OK;
}

// The panels printed for a ribbon when KD_Print_PanelEx is given no panel; for example, ribbon 0
// gives 0x1F, which is Y, M, C, K and O in the step table. An unknown ribbon gives 0, so no panel
// is printed but the card is still finished.
int RibbonPanelMask(int nRibbon) {
    switch (nRibbon) {
    case 0:
    case 128: return 0x1F;
    case 1: return 0x30;
    case 2: return 0x3F;
    case 4:
    case 6:
    case 11:
    case 12:
    case 14:
    case 15: return 0x20;
    case 5: return 0x07;
    case 8: return 0x40;
    default: return 0;
    }
}

}  // namespace

// ---- Buffer clears and panel skips ----

int KD_BufferClearMask(int iType) {
    // Types from 20 up map like the type 20 below them, so 21 gives 0x20. A value from 20 up that
    // is not in the table falls to the default and comes back unchanged: 25 gives 25, not 5.
    const int type = iType >= 20 ? iType - 20 : iType;
    switch (type) {
    case 1: return 0x20;
    case 2: return 0x0F;
    case 3: return 0x10;
    case 4: return 0x40;
    case 10: return 0x7F;
    case 11: return 0x30;
    case 12: return 0x1F;
    default: return iType;  // kept as written: any other value is the mask itself
    }
}

int KD_ClearPrintBuffers(CKDCtrl& ctrl, int mask, bool back) {
    // A back-side clear is honoured only above firmware 130; earlier firmware clears the front
    // buffers instead.
    back = back && ctrl.m_bFwVersion > 130;
    const bool newer = ctrl.m_NewKDCL != 0;
    // The newer and older sets take different p1 values for the same clear. The local canvases of
    // the given bits are emptied only when the printer accepted the command.
    auto clear = [&](KD_Cmd commandId, int newerValue, int olderValue, int canvases) {
        const int status = newer ? ctrl.KD_Exchange({.id = commandId, .timeoutUs = kBufferCommandUs,
                                                     .p1 = newerValue})
                                 : ctrl.KD_Exchange({.id = commandId, .timeoutUs = kBufferCommandUs,
                                                     .p1 = olderValue});
        if (Continues(status)) KD_ClearOuputBuffer(ctrl, canvases);
        return status;
    };
    int status = ERR_KD_OK;
    // When all four low bits are set, one colour clear replaces the four panel clears.
    if ((mask & 0x0F) == 0x0F) {
        status = clear(KD_Cmd::ClearColour, back ? 143 : 15, back ? 1 : 0, 0x0F);
    } else {
        for (int index = 0; index < 4 && Continues(status); ++index) {
            const int bit = 1 << index;
            // Newer p1 is the bit, plus 128 for the back; older p1 is the index, plus 10 for the
            // back. Mask 0x05 on the back sends 129 then 132 (newer), or 10 then 12 (older).
            if (mask & bit) status = clear(KD_Cmd::ClearPanel, bit + (back ? 128 : 0), index + (back ? 10 : 0), bit);
        }
    }
    // The overlay, mono-extension and mono clears follow in that order, each only while the
    // earlier steps continue; 0x40 is cleared before 0x20.
    if (Continues(status) && (mask & 0x10)) status = clear(KD_Cmd::ClearOverlay, back ? 144 : 16, back ? 1 : 0, 0x10);
    if (Continues(status) && (mask & 0x40)) status = clear(KD_Cmd::ClearMonoExt, back ? 192 : 64, back ? 1 : 0, 0x40);
    if (Continues(status) && (mask & 0x20)) status = clear(KD_Cmd::ClearMono, back ? 160 : 32, back ? 1 : 0, 0x20);
    return ctrl.SetStatus(status);
}

int KD_PanelSkip(CKDCtrl& ctrl, int side) {
    const int fw = ctrl.m_bFwVersion;
    // From firmware 131 on, the skipped side becomes the current print side.
    if (fw > 130) Buffers(ctrl).m_PrintSide = side;
    const int sideCode = KD_SideCode(ctrl, side);
    int status = ERR_KD_COMMAND_ERROR;
    // Firmware below 128 goes straight to the empty-panel fallback below.
    if (fw >= 128) {
        if (ctrl.m_NewKDCL) {
            status = ERR_KD_OK;
            // The newer set skips bits 1, 2 and 4 one by one with the skip option; the older set
            // sends a single skip with p1 = 3.
            for (int bit = 1; bit <= 4 && Continues(status); bit <<= 1)
                status = ctrl.KD_Exchange({.id = KD_Cmd::SkipPanel, .timeoutUs = kPrintPanelOlderUs,
                                           .p1 = sideCode + bit, .p2 = kSkipPanelsOption});
        } else {
            status = ctrl.KD_Exchange({.id = KD_Cmd::SkipPanel, .timeoutUs = kPrintPanelOlderUs, .p1 = 3});
        }
        // Any answer other than a command error is final, failure included; only a command error
        // falls through to printing empty panels.
        if (status != ERR_KD_COMMAND_ERROR) return ctrl.SetStatus(status);
    }
    // The printer cannot skip: the colour panels are printed (empty) instead.
    ctrl.SetStatus(ERR_KD_OK);
    // The card is fed because this fallback prints real panels; the newer form sends no side
    // option in p2.
    status = KD_FeedCardForPrint(ctrl, true, false);
    for (int index = 0; index < 3 && Continues(status); ++index) {
        if (ctrl.m_NewKDCL) {
            const CKDPrintBuffers& b = Buffers(ctrl);
            status = ctrl.KD_Exchange({.id = KD_Cmd::PrintPanels, .timeoutUs = kPrintPanelOlderUs,
                                       .p1 = sideCode + (1 << index), .p3 = b.m_Data.drift,
                                       .p4 = b.m_Data.tblColor});
        } else {
            status = PrintPanelOlder(ctrl, KD_Cmd::PrintPanels, 1 << index, sideCode + index);
        }
    }
    return ctrl.SetStatus(status);
}

// ---- Print sequences ----

int KD_Image_Print(CKDCtrl& ctrl, int nRibbon, int bBlackPanel) {
    CKDPrintBuffers& b = Buffers(ctrl);
    b.m_PrintJobNumber = -1;  // the job of an earlier print is never this one's
    // A failing port check is returned as it is, without being stored as the last status.
    int status = ctrl.KD_PortCheck(0);
    if (status != 0) return status;
    const int sideCode = KD_SideCode(ctrl, b.m_PrintSide);
    const bool newer = ctrl.m_NewKDCL != 0;
    // The newer set reads item 27 and sets the print type; the older set only sets the ribbon.
    status = newer ? BeginSideNewer(ctrl, nRibbon) : KD_SetRibbonOlder(ctrl, nRibbon);
    if (!Continues(status)) return ctrl.SetStatus(status);

    KD_Log2("KD_Image_Print - nRibbon = %d, bBlackPanel = %d, m_WhitePanel = %Xh, m_ValidPanel = %Xh (A)", nRibbon,
            bBlackPanel, b.m_WhitePanel, b.m_ValidPanel);
    const bool colourFamily = nRibbon == 0 || nRibbon == 2 || nRibbon == 5 || nRibbon == 128;
    // Only older-set colour ribbons with a ribbon pass of 3 defer their transfers to
    // PrintColourSideOlder; every other case transfers all panels (255) before the card is fed.
    const bool twoPassOlder = !newer && b.m_RibbonPass == 3 && colourFamily;
    if (!twoPassOlder) {
        status = Transfer(ctrl, nRibbon, bBlackPanel, 255);
        if (!Continues(status)) return ctrl.SetStatus(status);
    }
    // The newer set feeds no card here and ends once the side print and end of print are done.
    if (newer) return ctrl.SetStatus(PrintSideNewer(ctrl, sideCode));

    status = KD_FeedCardForPrint(ctrl, true, false);
    if (!Continues(status)) return ctrl.SetStatus(status);
    KD_Log2("KD_Image_Print - nRibbon = %d, bBlackPanel = %d, m_WhitePanel = %Xh, m_ValidPanel = %Xh (B)", nRibbon,
            bBlackPanel, b.m_SentWhitePanel, b.m_SentValidPanel);
    if (colourFamily) {
        status = PrintColourSideOlder(ctrl, nRibbon, bBlackPanel, sideCode);
        // After a two-pass side, the local buffers are cleared whatever the print status was.
        if (twoPassOlder) KD_ClearOuputBuffer(ctrl, 255);
    } else if (nRibbon == 1 || nRibbon == 7) {
        status = PrintPanelOlder(ctrl, KD_Cmd::PrintMono, KD_PANEL_MONO, sideCode + 30);
        if (Continues(status)) status = PrintPanelOlder(ctrl, KD_Cmd::PrintOverlay, KD_PANEL_O, sideCode + 30);
    } else if (nRibbon == 4 || nRibbon == 6 || nRibbon == 11 || nRibbon == 12 || nRibbon == 14 || nRibbon == 15) {
        status = PrintPanelOlder(ctrl, KD_Cmd::PrintMono, KD_PANEL_MONO, sideCode + 30);
    } else if (nRibbon == 8) {
        status = PrintPanelOlder(ctrl, KD_Cmd::PrintMonoExt, KD_PANEL_MONO_EXT, sideCode);
    } else {
        KD_Log1("Ribbon Type: Unknown (%d)", nRibbon);
        // An unknown ribbon fails only after its data was transferred and the card fed.
        status = ERR_KD_PARAMETER_ERROR;
    }
    return ctrl.SetStatus(status);
}

int KD_Print_PanelEx(CKDCtrl& ctrl, int nPanel, int nRibbon, int side, int nCardPosition) {
    CKDPrintBuffers& b = Buffers(ctrl);
    if (ctrl.m_bFwVersion > 130) b.m_PrintSide = side;
    const int sideCode = KD_SideCode(ctrl, side);
    if (ctrl.m_NewKDCL) {
        // The newer set ignores nCardPosition; a zero nPanel transfers every panel.
        b.m_PrintJobNumber = -1;
        int status = BeginSideNewer(ctrl, nRibbon);
        if (Continues(status)) status = Transfer(ctrl, nRibbon, 1, nPanel != 0 ? nPanel : 255);
        KD_Log2("KD_Print_PanelEx - p1 = %d, p2 = %d, m_WhitePanel = %Xh", sideCode, kPrintSideOption, b.m_WhitePanel);
        if (Continues(status)) status = PrintSideNewer(ctrl, sideCode);
        return ctrl.SetStatus(status);
    }

    const bool given = nPanel != 0;
    // A given nPanel is taken as the mask itself and may carry 0x1000; otherwise the mask comes
    // from the ribbon.
    int mask = given ? nPanel : RibbonPanelMask(nRibbon);
    const bool twoPass = b.m_RibbonPass == 3 && (nRibbon == 0 || nRibbon == 2 || nRibbon == 5 || nRibbon == 128);
    int status = ERR_KD_OK;
    // Without a given panel in one pass, all panels are transferred once so the sent masks can
    // show a white colour side; that side is then skipped and its bits dropped from the mask.
    if (!given && !twoPass) {
        status = Transfer(ctrl, nRibbon, 1, 255);
        if (Continues(status) && (mask & KD_PANEL_YMC) && ColourAllWhite(b)) {
            status = KD_PanelSkip(ctrl, side);
            mask &= ~KD_PANEL_YMC;
        }
    }
    struct Step {
        int bit;
        KD_Cmd commandId;
        int number;
    };
    // Panels print in this order; K is sideCode + 3, while overlay and mono share sideCode + 30.
    const Step steps[] = {
        {KD_PANEL_Y, KD_Cmd::PrintPanels, sideCode},
        {KD_PANEL_M, KD_Cmd::PrintPanels, sideCode + 1},
        {KD_PANEL_C, KD_Cmd::PrintPanels, sideCode + 2},
        {KD_PANEL_K, KD_Cmd::PrintPanels, sideCode + 3},
        {KD_PANEL_O, KD_Cmd::PrintOverlay, sideCode + 30},
        {KD_PANEL_MONO, KD_Cmd::PrintMono, sideCode + 30},
        {KD_PANEL_MONO_EXT, KD_Cmd::PrintMonoExt, sideCode},
    };
    for (const Step& step : steps) {
        if (!Continues(status)) break;
        if (!(mask & step.bit)) continue;
        // Overlay with bit 0x1000 prints as number sideCode + 31 without a transfer first.
        if (step.bit == KD_PANEL_O && (mask & 0x1000)) {
            status = PrintPanelOlder(ctrl, step.commandId, step.bit, sideCode + 31);
            continue;
        }
        // Each printed panel is transferred again just before its command, even after the full
        // transfer above.
        status = Transfer(ctrl, nRibbon, 1, step.bit);
        if (!Continues(status)) break;
        // Without a given panel, a K sent as white is transferred but not printed.
        if (step.bit == KD_PANEL_K && !given && (b.m_SentWhitePanel & KD_PANEL_K)) continue;
        status = PrintPanelOlder(ctrl, step.commandId, step.bit, step.number);
    }
    // The card is handled only when every panel succeeded.
    if (Continues(status)) status = FinishCardOlder(ctrl, nCardPosition);
    return ctrl.SetStatus(status);
}

int KD_Image_PrintEx(CKDCtrl& ctrl, int nRibbonType, int nBlackMode) {
    CKDPrintBuffers& b = Buffers(ctrl);
    int ribbon = nRibbonType;
    int black = 0;
    switch (nRibbonType) {
    // These ribbons pass through unchanged with black off and the print-control bit left as it is.
    case 1: case 4: case 5: case 6: case 7: case 8: case 11: case 12: case 14: case 15:
        break;
    default:
        // Type 3 becomes 128, 2 and 128 stay, and any other type becomes 0. For example, type 9
        // with black mode 2 prints ribbon 0 with black on and the mode-2 bit set.
        if (nRibbonType == 3) ribbon = 128;
        else if (nRibbonType != 2 && nRibbonType != 128) ribbon = 0;
        black = nBlackMode > 0 ? 1 : 0;
        if (nBlackMode == 2) b.m_Data.printControl |= KD_PRINT_CONTROL_BLACK_MODE2;
        else b.m_Data.printControl &= ~KD_PRINT_CONTROL_BLACK_MODE2;
        break;
    }
    int status = KD_Image_Print(ctrl, ribbon, black);
    if (Continues(status)) {
        // The job is polled until it leaves the printing state, fails, or runs past the time
        // limit.
        const uint32_t start = orvpw::platform::TickCount();
        for (;;) {
            int record[8] = {};
            const int result = KDN_PrintJobStatus(ctrl, record);
            KD_Log2("[Image_PrintEx]KDN_PrintJobStatus - OK, KDN_PrintJobStatus : LastStatus = [%d], Job Status = "
                    "[%d, %d, %d, %d, %d]",
                    result, record[0], record[1], record[2], record[3], record[4]);
            if (!Continues(result)) {
                KD_Log1("[Image_PrintEx] Error = %d", result);
                status = result;
                break;
            }
            if (record[0] == kJobStateError) {
                // The job failed: the printer's error tells why; a job that fails without
                // one is still a failure.
                const int printerError = KD_Get_Status(ctrl);
                status = printerError != 0 ? printerError : ERR_KD_NACK;
                KD_Log1("[Image_PrintEx] - NG, KDN_CancelPrintJob : KD_GetLastStatusCd = [%d]", status);
                break;
            }
            // Any state other than printing or error ends the wait as success.
            if (record[0] != kJobStatePrinting) {
                status = ERR_KD_OK;
                break;
            }
            // Unsigned tick subtraction keeps the elapsed time right across a tick-counter wrap.
            if (orvpw::platform::TickCount() - start >= ctrl.m_Waits.printJobLimitMs) {
                // A printer whose job never ends must not hold every export of the process.
                KD_Log1("[Image_PrintEx] - NG, job still printing after %u ms", ctrl.m_Waits.printJobLimitMs);
                status = ERR_KD_USB_TIME_OUT;
                break;
            }
            // Messages are pumped for one poll interval between queries, so the process keeps
            // handling events while it waits.
            KD_PumpMessages(ctrl.m_Waits.printJobPollMs);
        }
    }
    // A near-end or other non-OK status also cancels the job; a job with no number (-1) is left
    // alone.
    if (status != ERR_KD_OK && b.m_PrintJobNumber >= 0) {
        // Only the job of this print is cancelled, and only once it has a number.
        KDN_CancelPrintJob(ctrl, b.m_PrintJobNumber);
        b.m_PrintJobNumber = -1;
    }
    return ctrl.SetStatus(status);
}

int KD_SetRibbonOlder(CKDCtrl& ctrl, int nRibbon) {
    const int status = ctrl.KD_Exchange({.id = KD_Cmd::SetPrintType, .timeoutUs = kBufferCommandUs, .p1 = nRibbon});
    // The ribbon type is recorded only when the printer answers 0.
    if (status == 0) KD_Print().m_PrintSettings.ribbonType = nRibbon;
    return status;
}

// ---- Newer-set job steps ----

int KDN_SetPrintType(CKDCtrl& ctrl, int ribbonType, int p2, int p3) {
    CKDPrintBuffers& b = Buffers(ctrl);
    const int status = ctrl.KD_Exchange({.id = KD_Cmd::SetPrintType, .timeoutUs = kBufferCommandUs,
                                         .p1 = ribbonType, .p2 = p2, .p3 = p3});
    if (status != 0) return status;
    KD_PrintSettings& control = KD_Print().m_PrintSettings;
    control.ribbonType = ribbonType;
    b.m_Data.printTypeOption = p3;
    // Ribbon 128 also sets the first half area to start 0 with length 400.
    if (ribbonType == 128) {
        control.halfStart[0] = 0;
        control.halfLength[0] = 400;
    }
    // Print start and width go back to the card's 0 and 1013; KD_ConvertPrinterBuffer later
    // overwrites the width for each plane.
    b.m_PrintStart = 0;
    b.m_Data.printWidth = 1013;
    return status;
}

int KDN_EndOfPrint(CKDCtrl& ctrl, int nPanel, int* panelCount, int* jobNumber) {
    *panelCount = 0;
    *jobNumber = 0;
    orvpw::core::Answer answer;
    int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::EndOfPrint, kJobCommandUs, nPanel);
    if (status != 0) return status;
    // An answer of fewer than two values is a frame error, and the outputs stay 0.
    if (answer.length < 2) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    *panelCount = answer[0];
    *jobNumber = answer[1];
    // Kept so that KD_Image_PrintEx can cancel this job if its wait fails.
    Buffers(ctrl).m_PrintJobNumber = *jobNumber;
    KD_Log2("Panel Count = [%d]", *panelCount);
    KD_Log2("Job No      = [%d]", *jobNumber);
    return status;
}

int KDN_CancelPrintJob(CKDCtrl& ctrl, int jobNumber) {
    return ctrl.KD_Exchange({.id = KD_Cmd::CancelJob, .timeoutUs = kJobCommandUs, .p1 = jobNumber});
}

int KDN_PrintJobStatus(CKDCtrl& ctrl, int record[8]) {
    std::fill(record, record + 8, 0);
    // The older set has no job status: the record stays all zero and OK is returned without asking
    // the printer.
    if (!ctrl.m_NewKDCL) return ctrl.SetStatus(ERR_KD_OK);
    orvpw::core::Answer answer;
    const int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::PrintJobStatus, kJobStatusUs);
    if (status != 0) return status;
    // Values past the answer's length stay 0, and only the first 8 are kept.
    for (int i = 0; i < 8 && i < answer.length; ++i) record[i] = answer[i];
    return status;
}
