// The printer's side of a print job: start of printing, print type, panel prints, end of
// print with its job number, job status polling, cancel and reprint in the newer command
// set; panel prints, panel skips and buffer clears in the older one. The card moves as a
// card printer moves it (fed for printing, turned for the other side, ejected), ribbon
// panels are used up, and each printed panel is laid onto the card's picture (see
// sim/card_picture.h), which is written as PNG files when the card leaves the printer.
//
// Newer set (keys of the handler table):
//   $SOP p1           start of printing: a new job opens (p1 = rewrite option); the
//                     print-data model answers it
//   $SPT t p2 p2 p3   print type: ribbon type t (refused with 36 without a ribbon)
//   $CCB bits p2      clear print buffers (bit 7 = back side)
//   $SPT t p2 p2 p3   (continued) p2 (two bytes) = copies the printer makes of the job
//   $PCP p1 p2 ...    print panels p1 (bit 7 = back; 0 and 128 mean every panel) on that
//                     side of the card: a card is fed when none is in the printer, turned
//                     when the other side faces the head (firmware 1.30 and below: a
//                     print without the back bit goes on the side facing the head, so a
//                     card the host turned gets it on its back); p2 32 skips the panels.
//                     p2 is the after-print code: 0 and 64 (laminate), and 2 and 4 on the
//                     back, send the card out at the end of print; '0', '2' (48, 50) keep it
//                     for its other side; '4' (52) keeps it and holds the front's overlay
//                     back until the back has printed with code 4 (the card then turns back
//                     for it); other codes (16: the host moves the card) keep it
//   $EOP n            end of print: answers [panels printed, job number]; a card whose
//                     print sends it out leaves once its panels are printed (seen at the
//                     next job command), and the job's further copies follow
//   $CPJ n            (continued) the card of a cancelled job is rejected
//   $PJS              job status record, 8 bytes (below)
//   $CPJ n            cancels the current job (whatever n names)
//   $RPE              reprint after an error: the failed job runs again once the error is
//                     cleared
//   $PDS              print data status: byte 0 = panel bits whose data the printer holds;
//                     in a two-pass job (below) the panel it prints or waits for
//   $POL p1           laminate: refused with 20 (no laminator is attached)
// Older set: "IS n" Y/M/C/K (n = panel + 10 for the back buffers), "IV n" overlay, "I n"
// mono, "IE n" mono extended, "IPS n" skip Y, M, C; "$FO n" merge mode; "$F", "$FP n",
// "vF", "F", "FE" clear buffers. Older panel prints print on
// the side of the card that faces the head; the host feeds, turns and ejects the card.
//
// Two-pass jobs ($SOP 1): the host sends Y before the print and each further panel while
// the card prints. $PCP queues its panels; the printer prints each one as soon as its data
// is held, in ribbon order. Data for a later panel passes over the waiting ones (the host
// had none for them), and so does the third $PDS asked while the printer waits for a panel
// whose data has not come. $PDS answers the panel being printed or waited for: its index
// (Y 0, M 1, C 2, K 3, O 4, resin black 5, extended mono 6) on the front, index + 6 on the
// back; 255 when nothing is left to print. The job prints until its queue is empty.
//
// Job status record ($PJS): byte 0 job state (0 idle or done, 1 printing, 255 error),
// byte 1 job number, byte 2 the printer's error number (0 when the job failed without
// one), byte 3 panels printed in the job, byte 4 copies still to come out (0 when done),
// bytes 5-6 ribbon prints left (big-endian), byte 7 0. With the in_use_polls knob the
// answer carries status word 80CBh ("printer already in use") and job state 1.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/card_picture.h"
#include "sim/sim_command.h"

namespace orvpw::sim {

struct PrinterState;
struct Reply;
struct Command;

// A fault raised while printing: at the `at_panel`-th panel print of a job (1 = the first).
struct PrintFault {
    enum class Kind {
        none,
        card_jam,         // printer error 12, the card stays jammed
        ribbon_out,       // printer error 36, the ribbon is used up
        cover_open,       // printer error 10, the head cover opens
        drop_connection,  // at a panel print: the printer drops the connection instead of
                          // answering and goes on printing the job it has taken
        drop_data,        // at the n-th panel's print data: the connection drops before the
                          // command is taken whole; the printer discards it
        drop_end,         // newer: $EOP is taken (the job gets its number and goes on), the
                          // connection drops instead of the answer
        drop_poll,        // newer: the n-th $PJS of a job drops the connection unanswered
        job_error,        // newer set: the job ends with state 255 and no printer error
        stuck,            // newer: the job stays "printing"; older: the panel print never answers
    };
    Kind kind = Kind::none;
    int at_panel = 1;
    bool persistent = false;  // raised again in every later job (else once)
};

// Parses "jam", "ribbon-out", "cover-open", "drop", "drop-data", "drop-end", "drop-poll",
// "job-error", "stuck" (for program options); false for anything else.
bool ParsePrintFault(const std::string& text, PrintFault::Kind& kind);

struct PrintJobState {
    // Knobs.
    uint32_t ms_per_panel = 0;         // realistic timing: how long one panel takes (0 = at once)
    bool soft_proof = false;           // knob: card pictures through the printer's colour profile
                                       // (else plain complements of the ink)
    PrintFault fault;                  // raised during a print
    std::string output_folder;         // where finished cards are written as PNG ("" = nowhere)
    int in_use_polls = 0;              // the next N $PJS answer 80CBh (in use) with job state 1

    // The job (newer set).
    bool job_open = false;             // between $SOP and the end of its printing
    int rewrite_option = 0;
    int print_type = -1;               // ribbon type of the last $SPT
    int job_number = 0;                // of the last job that ended with $EOP
    int jobs_started = 0;
    int state = 0;                     // 0 idle/done, 1 printing, 255 error
    int error_number = 0;              // the job's printer error (0: none reported)
    int panels_in_job = 0;             // panel prints of the job so far
    int data_in_job = 0;               // panel print data received for the job so far
    int polls_in_job = 0;              // $PJS requests since the job started
    int last_side = 0;                 // 0 front, 1 back
    bool stuck = false;                // the job reports "printing" until cancelled
    std::chrono::steady_clock::time_point busy_until{};
    int last_print_panels = 0;         // p1 of the last $PCP, for a reprint
    int last_print_option = 0;
    int copies = 1;                    // of the job, from $SPT
    bool eject_at_end = false;         // the last $PCP's after-print code sends the card out
    bool card_out_pending = false;     // the ended print's card leaves once its panels are done
    bool overlay_waits = false;        // the front's overlay prints after the back (code '4')
    int cancelled_jobs = 0;
    int reprints = 0;
    // Two-pass printing.
    bool two_pass = false;             // the job was started with $SOP 1
    struct QueuedPanel {
        int side;                      // buffers and card side: 0 front, 1 back
        int bit;                       // panel bit
    };
    std::vector<QueuedPanel> stream_queue;  // panels still to print, in order
    int stream_waits = 0;              // $PDS asked while waiting for the head panel's data
    int stream_printing = -1;          // print data status of the panel being printed
    int streamed_panels = 0;           // panels printed from data that came during the print
    int passed_over = 0;               // queued panels printed without data

    // The card in the printer and what has been printed on it.
    CardPicture card;
    CardPicture last_card;             // the last printed card that left the printer
    bool set_open[2] = {false, false}; // a ribbon panel set is in use on this side
    int panels_printed = 0;            // every panel print of the printer's life
    int panels_skipped = 0;
    int ribbon_panels_used = 0;
    int cards_finished = 0;
    std::vector<std::string> printed;  // "front Y", "back K", ... of the current card
    std::vector<std::chrono::steady_clock::time_point> printed_at;  // when each of them is done
    std::vector<std::string> written_files;  // PNG files of finished cards, in order
    std::string last_write_error;

    // Older set.
    int save_mode = 0;                 // "$FO n"
    int buffer_clears = 0;
};

// The commands this model answers (see above).
const SimCommandTable& PrintJobCommands();

// True when the print data command now arriving is to be lost with the connection (the
// drop_data fault): the caller discards it and drops the connection.
bool DropsPrintData(PrinterState& state);
// The reply of a printer that drops the connection instead of answering.
Reply DroppedConnection();

// Print data has come: a two-pass job prints the panels it was waiting for.
void StreamDataArrived(PrinterState& state);

// The card is taken in (from the hopper or outside): a fresh card picture.
void CardFed(PrinterState& state);
// The card is turned over.
void CardTurned(PrinterState& state);
// The card leaves the printer (eject or reject): it is finished and written out.
void CardLeft(PrinterState& state);

}  // namespace orvpw::sim
