/*
 * Adapts the controller to the heat-table code. KD_HeatContext snapshots the command set, firmware
 * version, tone set and tone-file path. KD_HeatExchange sends one heat command through the
 * controller and returns its answer bytes. KD_SendHeatTableOnOpen combines both with the shared
 * heat table to send the built-in on-time table.
 */
#include "print/heat_on_open.h"

#include "core/controller.h"
#include "diag/settings.h"
#include "print/heat_table.h"
#include "print/print_state.h"

orvpw::print::heat::HeatExchange KD_HeatExchange(CKDCtrl& ctrl) {
    // The callback holds ctrl by reference, so it must not be called after the controller is gone.
    return [&ctrl](const orvpw::print::heat::HeatCommand& command, std::vector<uint8_t>& answer) {
        int status = ctrl.KD_Exchange({.id = command.commandId,
                                       .answerType = command.answerType,
                                       .timeoutUs = command.timeoutUs,
                                       .flag = command.flag,
                                       .p1 = command.p1,
                                       .p2 = command.p2,
                                       .p3 = command.p3,
                                       .p4 = command.p4,
                                       .data = command.data,
                                       .length = command.length});
        // Cleared first, so a failed exchange leaves the answer empty. On success it holds
        // m_RspCount bytes of the controller's response buffer.
        answer.clear();
        if (status == 0) answer.assign(ctrl.m_RspData, ctrl.m_RspData + ctrl.m_RspCount);
        return status;
    };
}

orvpw::print::heat::HeatContext KD_HeatContext(const CKDCtrl& ctrl) {
    orvpw::print::heat::HeatContext context;
    context.newCommandSet = ctrl.m_NewKDCL != 0;
    context.firmwareVersion = ctrl.m_bFwVersion;
    context.toneSetNumber = KD_Print().m_ToneSetNumber;
    context.toneFilePath = KD_ToneFilePath();
    return context;
}

int KD_SendHeatTableOnOpen(CKDCtrl& ctrl) {
    return orvpw::print::heat::KD_SendOnTimeTable(KD_Print().m_HeatTable, KD_HeatContext(ctrl), KD_HeatExchange(ctrl));
}
