/* The serial protocol between the host and the USB bridge board, shared by the firmware (C,
 * avr-gcc) and the host backend (C++).
 *
 * A frame: SOF, type, seq, len, len payload bytes, CRC-16 (high byte first) over type..payload.
 * CRC-16 is the CCITT polynomial 0x1021 with the register started at 0xFFFF, unreflected.
 *
 * Every command carries a sequence number; its answer carries the same one. The board executes
 * a command only once: a repeated number (the host lost the answer) is answered again from the
 * board's copy, a number out of order (a frame was lost) or a frame with a bad CRC is answered
 * with a NAK naming the number the board expects. SEND frames are pipelined; their answers are
 * cumulative. HELLO, ABORT and STATUS are taken whatever their number.
 *
 * Every answer's payload ends with two bytes (high first): the board's count, mod 65536, of the
 * bytes it has taken off the line and no longer needs (up to the end of the frame answered, or
 * to its start in a BUSY, and bytes it had to drop). The host keeps what it wrote minus that count within the ring, so a
 * queue of frames, resends included, never overruns the board.
 *
 * An ABORT is found by walking the queued frames by their length fields, never by searching
 * for its bytes: data that holds them is data.
 */
#ifndef CORVANE_BRIDGE_PROTOCOL_H
#define CORVANE_BRIDGE_PROTOCOL_H

#define BRIDGE_SOF 0x7E
#define BRIDGE_PROTOCOL_VERSION 2
#define BRIDGE_FIRMWARE_MAJOR 1
#define BRIDGE_FIRMWARE_MINOR 0

/* The board's receive ring; the host keeps at most BRIDGE_SEND_WINDOW frames unanswered, and
 * never more bytes in flight than the ring holds. */
#define BRIDGE_RING_SIZE 1024
#define BRIDGE_MAX_PAYLOAD 248
#define BRIDGE_MAX_DATA 240 /* bytes per SEND frame and per RECEIVE answer */
#define BRIDGE_SEND_WINDOW 4
#define BRIDGE_RECEIVE_WINDOW 2
#define BRIDGE_FRAME_OVERHEAD 6
#define BRIDGE_COUNT_BYTES 2 /* the consumed count that ends every answer */

/* Commands, host to board. */
#define BRIDGE_CMD_HELLO 'H'     /* -> HELLO answer; restarts the sequence at seq + 1 */
#define BRIDGE_CMD_WRITE 'W'     /* reg, value -> ACK */
#define BRIDGE_CMD_READ 'R'      /* reg -> VALUE */
#define BRIDGE_CMD_GETSYNC 'G'   /* flags -> ACK result (0, or 0xFF for -1) */
#define BRIDGE_CMD_SEND 'S'      /* flags, strobe, pending, data... -> ACK result, strobe, pending */
#define BRIDGE_CMD_CHECKSYNC 'C' /* -> ACK result (0, or 0xFF for -1) */
#define BRIDGE_CMD_RECEIVE 'V'   /* count (1..BRIDGE_MAX_DATA) -> DATA */
#define BRIDGE_CMD_ABORT 'A'     /* seq 0, no payload -> ABORTED; stops a running primitive */
#define BRIDGE_CMD_STATUS 'Q'    /* seq 0, no payload -> STATUS */

/* Answers, board to host. */
#define BRIDGE_ANS_HELLO 'h'   /* 'C','V','B', protocol, major, minor, ring hi, ring lo, max data */
#define BRIDGE_ANS_ACK 'a'     /* result [, strobe, pending] */
#define BRIDGE_ANS_VALUE 'r'   /* value */
#define BRIDGE_ANS_DATA 'd'    /* count bytes, then result (0 all read, 1 the unit did not answer) */
#define BRIDGE_ANS_NAK 'n'     /* the sequence number expected */
#define BRIDGE_ANS_BUSY 'b'    /* expected seq; a primitive is still waiting for the unit */
#define BRIDGE_ANS_ABORTED 'x'  /* the sequence number expected */
#define BRIDGE_ANS_STATUS 'q'   /* expected seq, then five counters (high byte first): bytes dropped
                                   on a full ring, UART overruns, framing errors, frames with a bad
                                   CRC or length, partial frames given up */

/* SEND flags. */
#define BRIDGE_FLAG_CONTROL_GROUP 0x01 /* the unit answers on control lines (BIOS 1, 2) */
#define BRIDGE_FLAG_FIRST 0x02         /* the first frame of one SendBytes call */
#define BRIDGE_FLAG_RESET 0x04         /* HandshakeReset was set before the call */

/* Results beyond the primitives' own. */
#define BRIDGE_RESULT_ABORTED 0x80

#endif
