/* Firmware of the USB bridge: an ATmega328P at 16 MHz (Arduino Uno / Nano class) that runs the
 * backup unit's link primitives next to the unit and takes whole blocks over its serial line.
 *
 * The 17 port lines (see docs/bridge.md for the board pins):
 *   data D0..D7     PD2..PD7, PB0..PB1   outputs
 *   control C0..C3  PB2..PB5             open collector: driven low, or released to the pull-up
 *   status S3..S7   PC0..PC4             inputs with the pull-ups on
 * Register values are those of a PC port, inversions included (status bit 7; control bits 0, 1
 * and 3), so that the unit sees the line levels a PC port would show for the same values.
 */
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <stdint.h>

#include "../protocol.h"

#ifndef BRIDGE_BAUD
#define BRIDGE_BAUD 2000000UL
#endif
#ifndef F_CPU
#define F_CPU 16000000UL
#endif

/* Read budgets, counted in line reads as the PC counts them. */
#define SYNC_READ_BUDGET 0x2000
#define TURNAROUND_PASSES 0x2000
#define BYTE_WAIT_READS 1000000UL

/* Reads between looks at the clock while a primitive waits for the unit. */
#define POLL_EVERY 0x00FF
/* How often a waiting primitive looks at the queued frames: 1 ms in ticks of 64 us. */
#define LOOK_TICKS 16
/* A keep-alive after this long without an answer: 50 ms in ticks of 64 us. */
#define KEEPALIVE_TICKS 781
/* A partial frame older than about three frames' time on the line is given up: its length
 * byte was damaged, or the rest was lost. */
#define PARTIAL_TICKS ((uint16_t)(3UL * (BRIDGE_MAX_PAYLOAD + BRIDGE_FRAME_OVERHEAD) * 10UL * 15625UL / BRIDGE_BAUD + 2))

/* The frame check waits for this many new bytes of a frame still arriving before it runs. */
#define CHECK_RUN 8

#define RX_MASK (BRIDGE_RING_SIZE - 1)
#define TX_SIZE 128
#define TX_MASK (TX_SIZE - 1)

static uint8_t rx_ring[BRIDGE_RING_SIZE];
static uint16_t rx_head, tail; /* bytes in [tail, rx_head) wait to be taken */

/* Bytes taken from the ring, mod 65536. Every answer carries it, so the host never has more in
 * flight than the ring holds. (Bytes dropped on a full ring are not in it: the host's next
 * status query, after the silence such a loss makes, sets its count straight.) */
static uint16_t consumed;
/* What went wrong on the line, for the status answer. */
static uint16_t cnt_dropped, cnt_overrun, cnt_framing, cnt_bad, cnt_partial;

/* CRC-16/CCITT a byte at a time from a table in flash: the frame check is the busiest loop.
 * The table is split into its high and its low bytes, each on a 256-byte page of its own, so
 * that the index is the low byte of the address: a step is 11 cycles and no addition. */
static const uint8_t crc_hi[256] __attribute__((aligned(256))) PROGMEM = {
  0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x81, 0x91, 0xA1, 0xB1, 0xC1, 0xD1, 0xE1, 0xF1,
  0x12, 0x02, 0x32, 0x22, 0x52, 0x42, 0x72, 0x62, 0x93, 0x83, 0xB3, 0xA3, 0xD3, 0xC3, 0xF3, 0xE3,
  0x24, 0x34, 0x04, 0x14, 0x64, 0x74, 0x44, 0x54, 0xA5, 0xB5, 0x85, 0x95, 0xE5, 0xF5, 0xC5, 0xD5,
  0x36, 0x26, 0x16, 0x06, 0x76, 0x66, 0x56, 0x46, 0xB7, 0xA7, 0x97, 0x87, 0xF7, 0xE7, 0xD7, 0xC7,
  0x48, 0x58, 0x68, 0x78, 0x08, 0x18, 0x28, 0x38, 0xC9, 0xD9, 0xE9, 0xF9, 0x89, 0x99, 0xA9, 0xB9,
  0x5A, 0x4A, 0x7A, 0x6A, 0x1A, 0x0A, 0x3A, 0x2A, 0xDB, 0xCB, 0xFB, 0xEB, 0x9B, 0x8B, 0xBB, 0xAB,
  0x6C, 0x7C, 0x4C, 0x5C, 0x2C, 0x3C, 0x0C, 0x1C, 0xED, 0xFD, 0xCD, 0xDD, 0xAD, 0xBD, 0x8D, 0x9D,
  0x7E, 0x6E, 0x5E, 0x4E, 0x3E, 0x2E, 0x1E, 0x0E, 0xFF, 0xEF, 0xDF, 0xCF, 0xBF, 0xAF, 0x9F, 0x8F,
  0x91, 0x81, 0xB1, 0xA1, 0xD1, 0xC1, 0xF1, 0xE1, 0x10, 0x00, 0x30, 0x20, 0x50, 0x40, 0x70, 0x60,
  0x83, 0x93, 0xA3, 0xB3, 0xC3, 0xD3, 0xE3, 0xF3, 0x02, 0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72,
  0xB5, 0xA5, 0x95, 0x85, 0xF5, 0xE5, 0xD5, 0xC5, 0x34, 0x24, 0x14, 0x04, 0x74, 0x64, 0x54, 0x44,
  0xA7, 0xB7, 0x87, 0x97, 0xE7, 0xF7, 0xC7, 0xD7, 0x26, 0x36, 0x06, 0x16, 0x66, 0x76, 0x46, 0x56,
  0xD9, 0xC9, 0xF9, 0xE9, 0x99, 0x89, 0xB9, 0xA9, 0x58, 0x48, 0x78, 0x68, 0x18, 0x08, 0x38, 0x28,
  0xCB, 0xDB, 0xEB, 0xFB, 0x8B, 0x9B, 0xAB, 0xBB, 0x4A, 0x5A, 0x6A, 0x7A, 0x0A, 0x1A, 0x2A, 0x3A,
  0xFD, 0xED, 0xDD, 0xCD, 0xBD, 0xAD, 0x9D, 0x8D, 0x7C, 0x6C, 0x5C, 0x4C, 0x3C, 0x2C, 0x1C, 0x0C,
  0xEF, 0xFF, 0xCF, 0xDF, 0xAF, 0xBF, 0x8F, 0x9F, 0x6E, 0x7E, 0x4E, 0x5E, 0x2E, 0x3E, 0x0E, 0x1E,
};
static const uint8_t crc_lo[256] __attribute__((aligned(256))) PROGMEM = {
  0x00, 0x21, 0x42, 0x63, 0x84, 0xA5, 0xC6, 0xE7, 0x08, 0x29, 0x4A, 0x6B, 0x8C, 0xAD, 0xCE, 0xEF,
  0x31, 0x10, 0x73, 0x52, 0xB5, 0x94, 0xF7, 0xD6, 0x39, 0x18, 0x7B, 0x5A, 0xBD, 0x9C, 0xFF, 0xDE,
  0x62, 0x43, 0x20, 0x01, 0xE6, 0xC7, 0xA4, 0x85, 0x6A, 0x4B, 0x28, 0x09, 0xEE, 0xCF, 0xAC, 0x8D,
  0x53, 0x72, 0x11, 0x30, 0xD7, 0xF6, 0x95, 0xB4, 0x5B, 0x7A, 0x19, 0x38, 0xDF, 0xFE, 0x9D, 0xBC,
  0xC4, 0xE5, 0x86, 0xA7, 0x40, 0x61, 0x02, 0x23, 0xCC, 0xED, 0x8E, 0xAF, 0x48, 0x69, 0x0A, 0x2B,
  0xF5, 0xD4, 0xB7, 0x96, 0x71, 0x50, 0x33, 0x12, 0xFD, 0xDC, 0xBF, 0x9E, 0x79, 0x58, 0x3B, 0x1A,
  0xA6, 0x87, 0xE4, 0xC5, 0x22, 0x03, 0x60, 0x41, 0xAE, 0x8F, 0xEC, 0xCD, 0x2A, 0x0B, 0x68, 0x49,
  0x97, 0xB6, 0xD5, 0xF4, 0x13, 0x32, 0x51, 0x70, 0x9F, 0xBE, 0xDD, 0xFC, 0x1B, 0x3A, 0x59, 0x78,
  0x88, 0xA9, 0xCA, 0xEB, 0x0C, 0x2D, 0x4E, 0x6F, 0x80, 0xA1, 0xC2, 0xE3, 0x04, 0x25, 0x46, 0x67,
  0xB9, 0x98, 0xFB, 0xDA, 0x3D, 0x1C, 0x7F, 0x5E, 0xB1, 0x90, 0xF3, 0xD2, 0x35, 0x14, 0x77, 0x56,
  0xEA, 0xCB, 0xA8, 0x89, 0x6E, 0x4F, 0x2C, 0x0D, 0xE2, 0xC3, 0xA0, 0x81, 0x66, 0x47, 0x24, 0x05,
  0xDB, 0xFA, 0x99, 0xB8, 0x5F, 0x7E, 0x1D, 0x3C, 0xD3, 0xF2, 0x91, 0xB0, 0x57, 0x76, 0x15, 0x34,
  0x4C, 0x6D, 0x0E, 0x2F, 0xC8, 0xE9, 0x8A, 0xAB, 0x44, 0x65, 0x06, 0x27, 0xC0, 0xE1, 0x82, 0xA3,
  0x7D, 0x5C, 0x3F, 0x1E, 0xF9, 0xD8, 0xBB, 0x9A, 0x75, 0x54, 0x37, 0x16, 0xF1, 0xD0, 0xB3, 0x92,
  0x2E, 0x0F, 0x6C, 0x4D, 0xAA, 0x8B, 0xE8, 0xC9, 0x26, 0x07, 0x64, 0x45, 0xA2, 0x83, 0xE0, 0xC1,
  0x1F, 0x3E, 0x5D, 0x7C, 0x9B, 0xBA, 0xD9, 0xF8, 0x17, 0x36, 0x55, 0x74, 0x93, 0xB2, 0xD1, 0xF0,
};

/* crc = crc << 8 ^ table[crc >> 8 ^ b]: the new high byte is the old low one with the
 * table's high byte, the new low byte the table's low byte. */
#define CRC_STEP_ASM                 \
  "eor %[b], %B[crc]\n\t"            \
  "mov r30, %[b]\n\t"                \
  "ldi r31, hi8(%[th])\n\t"          \
  "lpm %B[crc], Z\n\t"               \
  "eor %B[crc], %A[crc]\n\t"         \
  "ldi r31, hi8(%[tl])\n\t"          \
  "lpm %A[crc], Z\n\t"

static inline __attribute__((always_inline)) uint16_t crc_step(uint16_t crc, uint8_t b) {
  __asm__(CRC_STEP_ASM
          : [crc] "+r"(crc), [b] "+r"(b)
          : [th] "i"(crc_hi), [tl] "i"(crc_lo)
          : "r30", "r31");
  return crc;
}

/* Two steps over the bytes at `*p`, which moves on: the pointer stays in X, post-incremented. */
static inline __attribute__((always_inline)) uint16_t crc_step2(uint16_t crc, const uint8_t** p) {
  uint8_t b;
  const uint8_t* x = *p;
  __asm__("ld %[b], X+\n\t" CRC_STEP_ASM "ld %[b], X+\n\t" CRC_STEP_ASM
          : [crc] "+r"(crc), [b] "=&r"(b), [x] "+x"(x)
          : [th] "i"(crc_hi), [tl] "i"(crc_lo)
          : "r30", "r31");
  *p = x;
  return crc;
}

static uint8_t tx_ring[TX_SIZE];
static uint8_t tx_head, tx_tail;

static uint8_t data_latch;    /* the data register as last written */
static uint16_t last_tx_tick;
static uint16_t frame_end;    /* ring index just past the frame being executed */
static uint16_t abort_end;    /* ring index just past an ABORT found while a primitive ran */
static uint8_t aborted;
static uint8_t current_seq;
static uint8_t abort_pattern[BRIDGE_FRAME_OVERHEAD];

/* Answers kept for a host that lost them: the two most recent. */
struct stored_answer {
  uint8_t valid, seq, type, len;
  uint8_t data[BRIDGE_MAX_DATA + 1];
};
static uint8_t expect;
static uint8_t nak_sent;
static struct stored_answer answers[2];
static uint8_t newest;

/* The SEND state between frames of one call. */
static uint8_t strobe_value = 0x05, pending_level = 0x08, send_failed;

/* No interrupts: every loop calls line_poll(), which moves at most one byte in and one out.
 * A byte takes 80 cycles at 2,000,000 baud and the receiver holds two, so no loop may go
 * longer than about 150 cycles without it; none does. */
/* The receiving half alone, for the loop that strobes bytes out. */
/* The receiver's error flags belong to the byte in UDR0: read before it. */
/* Counted in the general purpose I/O registers, which take no working register and no call:
 * anything more in these loops polls the receiver less often. The main loop folds them into
 * the counters. GPIOR1: bytes dropped on a full ring; GPIOR2: UART overruns; GPIOR0 bit 0: a
 * framing error seen. */
static inline __attribute__((always_inline)) void rx_take(uint8_t a, const uint8_t check) {
  if (check) {
    if (a & (1 << DOR0)) GPIOR2 = (uint8_t)(GPIOR2 + 1);
    if (a & (1 << FE0)) GPIOR0 |= 1;
  }
  const uint8_t b = UDR0;
  const uint16_t n = (rx_head + 1) & RX_MASK;
  /* A full ring drops the byte: that frame then fails its CRC, nothing else is touched. */
  if (n != tail) {
    rx_ring[rx_head] = b;
    rx_head = n;
  } else {
    GPIOR1 = (uint8_t)(GPIOR1 + 1);
  }
}

static void fold_line_counts(void) {
  cnt_dropped += GPIOR1;
  GPIOR1 = 0;
  cnt_overrun += GPIOR2;
  GPIOR2 = 0;
  if (GPIOR0 & 1) ++cnt_framing;
  GPIOR0 &= (uint8_t)~1;
}

static inline __attribute__((always_inline)) void rx_poll(void) {
  const uint8_t a = UCSR0A;
  if (a & (1 << RXC0)) rx_take(a, 0);
}

static inline __attribute__((always_inline)) void line_poll_as(const uint8_t check) {
  const uint8_t a = UCSR0A;
  if (a & (1 << RXC0)) rx_take(a, check);
  if ((a & (1 << UDRE0)) && tx_tail != tx_head) {
    UDR0 = tx_ring[tx_tail];
    tx_tail = (tx_tail + 1) & TX_MASK;
  }
}

/* Every poll but those of the hottest loops (the frame check, the strobe loop, the answer's
 * bytes) looks at the receiver's error flags: a few cycles there cost a tenth of the simulated
 * line's rate. A byte lost in them still shows, as a frame with a bad CRC. */
static inline __attribute__((always_inline)) void line_poll(void) { line_poll_as(1); }
static inline __attribute__((always_inline)) void line_poll_fast(void) { line_poll_as(0); }

static inline uint16_t ticks(void) { return TCNT1; }

static inline uint16_t available(void) {
  line_poll();
  return (rx_head - tail) & RX_MASK;
}

static inline void consume_to(uint16_t index) {
  consumed += (uint16_t)((index - tail) & RX_MASK);
  tail = index & RX_MASK;
}

static inline uint8_t ring_at(uint16_t offset) { return rx_ring[(tail + offset) & RX_MASK]; }

static inline __attribute__((always_inline)) void tx_put(uint8_t b) {
  const uint8_t n = (tx_head + 1) & TX_MASK;
  while (n == tx_tail) line_poll();
  tx_ring[tx_head] = b;
  tx_head = n;
  line_poll_fast();
}

/* A byte of an answer that streams out as the unit gives it, where the UART is the slower
 * end: on a full ring the oldest byte goes the moment the UART has room, with the receiver
 * looked at meanwhile, before the new one is queued. */
static inline __attribute__((always_inline)) void tx_put_stream(uint8_t b) {
  const uint8_t h = tx_head, n = (h + 1) & TX_MASK;
  if (n == tx_tail) {
    uint8_t a;
    while (!((a = UCSR0A) & (1 << UDRE0)))
      if (a & (1 << RXC0)) rx_take(a, 0);
    UDR0 = tx_ring[n];
    tx_tail = (n + 1) & TX_MASK;
  }
  tx_ring[h] = b;
  tx_head = n;
  line_poll_fast();
}

static uint16_t tx_crc;
static inline __attribute__((always_inline)) void tx_crc_put(uint8_t b) {
  tx_crc = crc_step(tx_crc, b);
  tx_put(b);
}

static uint8_t in_frame; /* an answer is half out: nothing else may go between its bytes */

/* `len` is the answer's own payload; the consumed count follows it in every answer. */
static void frame_begin(uint8_t type, uint8_t seq, uint8_t len) {
  in_frame = 1;
  tx_put(BRIDGE_SOF);
  tx_crc = 0xFFFF;
  tx_crc_put(type);
  tx_crc_put(seq);
  tx_crc_put((uint8_t)(len + 2));
}

/* The frame being answered, in bytes, while its answer is the end of it (0 during a
 * keep-alive, while the frame is still at work). */
static uint16_t answered_len;

static void frame_end_crc(void) {
  const uint16_t k = consumed + answered_len;
  tx_crc_put((uint8_t)(k >> 8));
  tx_crc_put((uint8_t)k);
  uint16_t c = tx_crc;
  tx_put((uint8_t)(c >> 8));
  tx_put((uint8_t)c);
  last_tx_tick = ticks();
  in_frame = 0;
}

static void send_frame(uint8_t type, uint8_t seq, const uint8_t* payload, uint8_t len) {
  frame_begin(type, seq, len);
  for (uint8_t i = 0; i < len; ++i) tx_crc_put(payload[i]);
  frame_end_crc();
}

/* Whether the newest stored answer is a SEND's (the cumulative kind). */
static uint8_t send_was_newest;

/* Stores an answer for repeats, then sends it. */
static void answer(uint8_t type, uint8_t seq, const uint8_t* payload, uint8_t len) {
  struct stored_answer* a = &answers[newest ^ 1];
  a->valid = 1;
  a->seq = seq;
  a->type = type;
  a->len = len;
  for (uint8_t i = 0; i < len; ++i) a->data[i] = payload[i];
  newest ^= 1;
  send_was_newest = 0;
  send_frame(type, seq, payload, len);
}

/* The CRC over `n` bytes from `p`, listening to the line every second byte. While the frame
 * is still arriving the receiver is asked twice a pair, so that the check takes bytes off the
 * line as fast as it checks them instead of running out of them and waiting. */
static inline __attribute__((always_inline)) uint16_t crc_span_as(const uint8_t* p, uint16_t n,
                                                                  uint16_t crc,
                                                                  const uint8_t arriving) {
  for (; n >= 2; n -= 2) {
    crc = crc_step2(crc, &p);
    line_poll_fast();
    if (arriving) rx_poll();
  }
  if (n) crc = crc_step(crc, *p);
  line_poll_fast();
  return crc;
}

static __attribute__((noinline)) uint16_t crc_span(const uint8_t* p, uint16_t n, uint16_t crc) {
  return crc_span_as(p, n, crc, 0);
}

static __attribute__((noinline)) uint16_t crc_span_arriving(const uint8_t* p, uint16_t n,
                                                            uint16_t crc) {
  return crc_span_as(p, n, crc, 1);
}

/* --- the port registers --- */

static inline void write_data(uint8_t v) {
  data_latch = v;
  PORTD = (uint8_t)(v << 2);
  PORTB = (uint8_t)(v >> 6); /* the control bits' PORT stays 0: released means input */
}

/* Control register value to DDRB: a line is driven low where its level would be low. */
static inline uint8_t control_ddr(uint8_t v) { return (uint8_t)(0x03 | (((v ^ 0x04) & 0x0F) << 2)); }

static inline void write_control(uint8_t v) { DDRB = control_ddr(v); }

static inline uint8_t read_status(void) { return (uint8_t)(((PINC & 0x1F) << 3) ^ 0x80); }

static inline uint8_t read_control(void) { return (uint8_t)(((PINB >> 2) & 0x0F) ^ 0x0B); }

/* --- waiting with an ear on the serial line --- */

/* Whether an ABORT frame has arrived behind the frame being executed. The queued bytes are
 * walked frame by frame by their length fields, so the ABORT's six bytes inside a frame's data
 * are data. Sends a keep-alive when the host has heard nothing for a while. */
static uint8_t abort_seen(void) {
  if (!in_frame && (uint16_t)(ticks() - last_tx_tick) > KEEPALIVE_TICKS) {
    const uint8_t e = expect;
    const uint16_t len = answered_len;
    answered_len = 0;
    send_frame(BRIDGE_ANS_BUSY, current_seq, &e, 1);
    answered_len = len;
  }
  uint16_t i = frame_end;
  for (;;) {
    line_poll();
    const uint16_t queued = (rx_head - i) & RX_MASK;
    if (queued < BRIDGE_FRAME_OVERHEAD) return 0;
    /* Between frames only garbage: skipped byte by byte, as the main loop hunts. */
    if (rx_ring[i] != BRIDGE_SOF) {
      i = (i + 1) & RX_MASK;
      continue;
    }
    const uint8_t len = rx_ring[(i + 3) & RX_MASK];
    if (len > BRIDGE_MAX_PAYLOAD) {
      i = (i + 1) & RX_MASK;
      continue;
    }
    if (queued < (uint16_t)len + BRIDGE_FRAME_OVERHEAD) return 0;
    if (len == 0) {
      uint8_t k = 1;
      while (k < BRIDGE_FRAME_OVERHEAD && rx_ring[(i + k) & RX_MASK] == abort_pattern[k]) ++k;
      if (k == BRIDGE_FRAME_OVERHEAD) {
        abort_end = (i + BRIDGE_FRAME_OVERHEAD) & RX_MASK;
        aborted = 1;
        return 1;
      }
    }
    i = (i + len + BRIDGE_FRAME_OVERHEAD) & RX_MASK;
  }
}

/* abort_seen() at most once per LOOK_TICKS: cheap enough for every waiting loop. */
static uint16_t look_tick;
static __attribute__((noinline)) uint8_t look(void) {
  const uint16_t now = ticks();
  if ((uint16_t)(now - look_tick) < LOOK_TICKS) return 0;
  look_tick = now;
  return abort_seen();
}

/* --- the primitives --- */

static int8_t get_sync(uint8_t control_group) {
  const uint8_t mask = control_group ? 0x08 : 0x10;
  uint16_t misses = 0;
  uint8_t step;
  static const uint8_t datas[] = {0x00, 0xAA, 0x00, 0x55, 0x00};
  static const uint8_t controls[] = {0x04, 0x00, 0x04, 0x00, 0x04};
  for (step = 0; step < 5; ++step) {
    /* Steps 0, 1 and 3 set the data lines first; every step sets control. */
    if (step == 0 || step == 1 || step == 3) write_data(datas[step]);
    write_control(controls[step]);
    const uint8_t level = (step & 1) ? mask : 0;
    for (;;) {
      line_poll();
      uint8_t v = control_group ? read_control() : read_status();
      if ((v & mask) == level) break;
      if (++misses >= SYNC_READ_BUDGET) {
        write_control(0x04);
        return -1;
      }
      if ((misses & POLL_EVERY) == 0 && look()) {
        write_control(0x04);
        return -1;
      }
    }
  }
  return 0;
}

/* The acknowledge as a pin: status bit 3 is PC0; control bit 1 is PB3, inverted. A strobe is
 * control bit 0 driven low (DDRB 0x07) or released (0x03). */
#define ACK_PIN(cg) ((cg) ? (PINB & 0x08) : (PINC & 0x01))
#define PV_LOW(cg) ((cg) ? 0x08 : 0x00)  /* the pin while the register shows 0 */
#define PV_HIGH(cg) ((cg) ? 0x00 : 0x01) /* the pin while it shows the acknowledge bit */
#define DDR5 0x07
#define DDR4 0x03

/* Waits while the acknowledge pin reads `pv`; 0 when it changed, else the failure. */
static __attribute__((noinline)) uint8_t wait_ack_slow(uint8_t cg, uint8_t pv) {
  uint32_t reads = 1;
  /* A unit a little slow on every byte still gets the clock looked at once per byte. */
  if (look()) return BRIDGE_RESULT_ABORTED;
  while ((cg ? (PINB & 0x08) : (PINC & 0x01)) == pv) {
    line_poll();
    if (++reads >= BYTE_WAIT_READS) return 1;
    if (((uint16_t)reads & POLL_EVERY) == 0 && look()) return BRIDGE_RESULT_ABORTED;
  }
  return 0;
}

struct strobe_state {
  uint8_t ddr;  /* the next strobe */
  uint8_t pv;   /* the pin level that means "not yet acknowledged" */
  uint8_t sent; /* whether any byte went out */
};

/* One byte out on strobe `d` once the acknowledge pin no longer reads `v`. On a failure the
 * run ends with the state that byte would have started from. */
#define STROBE_ONE(v, d)                                                 \
  do {                                                                   \
    if (ACK_PIN(cg) == (v) && (result = wait_ack_slow(cg, (v))) != 0) { \
      pv = (v);                                                          \
      ddr = (d);                                                         \
      goto done;                                                         \
    }                                                                    \
    rx_poll();                                                           \
    const uint8_t b = *p++;                                              \
    PORTD = (uint8_t)(b << 2);                                           \
    PORTB = (uint8_t)(b >> 6);                                           \
    DDRB = (d);                                                          \
    --n;                                                                 \
  } while (0)

/* `n` bytes from `p`; 0, or the failure with the bytes before the failing one sent. The first
 * byte goes from wherever the last run left off; the rest in pairs, whose strobes and levels
 * are known, so that no byte pays for working out the next one. */
static inline __attribute__((always_inline)) uint8_t send_run(const uint8_t* p, uint8_t n,
                                                              const uint8_t cg,
                                                              struct strobe_state* st) {
  uint8_t ddr = st->ddr, pv = st->pv, result = 0;
  const uint8_t run = n;
  if (!n) return 0;
  STROBE_ONE(pv, ddr);
  if (ddr == DDR5) {
    if (!n) {
      ddr = DDR4;
      pv = PV_LOW(cg);
      goto done;
    }
    STROBE_ONE(PV_LOW(cg), DDR4);
  }
  while (n >= 2) {
    STROBE_ONE(PV_HIGH(cg), DDR5);
    STROBE_ONE(PV_LOW(cg), DDR4);
  }
  if (n) {
    STROBE_ONE(PV_HIGH(cg), DDR5);
    ddr = DDR4;
    pv = PV_LOW(cg);
  } else {
    ddr = DDR5;
    pv = PV_HIGH(cg);
  }
done:
  if (n != run) st->sent = 1;
  st->ddr = ddr;
  st->pv = pv;
  return result;
}
#undef STROBE_ONE

/* 0 all sent, 1 the unit did not acknowledge, BRIDGE_RESULT_ABORTED. */
static __attribute__((noinline)) uint8_t send_bytes(uint16_t index, uint8_t count,
                                                     uint8_t control_group) {
  const uint8_t cg = control_group ? 1 : 0;
  const uint8_t reg_mask = cg ? 0x02 : 0x08;
  struct strobe_state st;
  st.ddr = control_ddr(strobe_value);
  st.sent = 0;
  uint8_t result = 0;
  if (pending_level == 0) st.pv = PV_LOW(cg);
  else if (pending_level == reg_mask) st.pv = PV_HIGH(cg);
  else st.pv = 0x55; /* a level the pin never shows: nothing to wait for */
  while (count && result == 0) {
    /* Up to the end of the ring in one run. */
    const uint16_t room = BRIDGE_RING_SIZE - index;
    const uint8_t run = count < room ? count : (uint8_t)room;
    const uint8_t* p = &rx_ring[index];
    result = cg ? send_run(p, run, 1, &st) : send_run(p, run, 0, &st);
    count -= run;
    index = (index + run) & RX_MASK;
  }
  if (st.sent) {
    data_latch = (uint8_t)((PORTB & 0x03) << 6 | PORTD >> 2);
    strobe_value = st.ddr == DDR5 ? 0x05 : 0x04;
    pending_level = st.pv == PV_LOW(cg) ? 0x00 : reg_mask;
  }
  return result;
}

/* Waits for status bit 7 at `level`; 0 seen, 1 budget spent, BRIDGE_RESULT_ABORTED. */
static uint8_t wait_busy(uint8_t level) {
  uint32_t reads = 0;
  for (;;) {
    line_poll();
    uint8_t v = (PINC & 0x10) ? 0x00 : 0x80;
    if (v == level) return 0;
    if (++reads >= BYTE_WAIT_READS) return 1;
    if (((uint16_t)reads & POLL_EVERY) == 0 && look()) return BRIDGE_RESULT_ABORTED;
  }
}

/* Waits while BUSY (PC4) reads `busy_pin`; 0 when it changed, else the failure. */
static __attribute__((noinline)) uint8_t wait_nibble_slow(uint8_t busy_pin) {
  uint32_t reads = 1;
  if (look()) return BRIDGE_RESULT_ABORTED;
  while ((PINC & 0x10) == busy_pin) {
    line_poll();
    if (++reads >= BYTE_WAIT_READS) return 1;
    if (((uint16_t)reads & POLL_EVERY) == 0 && look()) return BRIDGE_RESULT_ABORTED;
  }
  return 0;
}

/* The answer streams out while the unit gives its bytes: data 0x80 asks for the low nibble
 * (status bit 7 set, the BUSY line low), data 0x00 for the high one. Data 0x80 and 0x00 differ
 * in D7 alone, PB1. */
static void receive_bytes(uint8_t seq, uint8_t count) {
  struct stored_answer* a = &answers[newest ^ 1];
  uint8_t result = 0;
  uint8_t* out = a->data;
  frame_begin(BRIDGE_ANS_DATA, seq, (uint8_t)(count + 1));
  uint16_t crc = tx_crc;
  PORTD = 0;
  for (uint8_t i = 0; i < count; ++i) {
    uint8_t b = 0;
    if (result == 0) {
      PORTB = 0x02;
      if ((PINC & 0x10) && (result = wait_nibble_slow(0x10)) != 0) goto put;
      const uint8_t low = PINC & 0x0F;
      PORTB = 0x00;
      if (!(PINC & 0x10) && (result = wait_nibble_slow(0x00)) != 0) goto put;
      b = (uint8_t)((uint8_t)(PINC << 4) | low);
    }
  put:
    *out++ = b;
    crc = crc_step(crc, b);
    tx_put_stream(b);
  }
  tx_crc = crc;
  data_latch = (uint8_t)((PORTB & 0x03) << 6 | PORTD >> 2);
  *out = result;
  tx_crc_put(result);
  frame_end_crc();
  a->valid = 1;
  a->seq = seq;
  a->type = BRIDGE_ANS_DATA;
  a->len = (uint8_t)(count + 1);
  newest ^= 1;
  send_was_newest = 0;
}

static uint8_t check_sync(void) {
  uint8_t settled = 0;
  for (uint16_t pass = 0; pass < TURNAROUND_PASSES && !settled; ++pass) {
    line_poll();
    if ((read_control() & 0x03) == 0x03) settled = 1;
    else if ((read_control() & 0x03) == 0x00) settled = 1;
    if ((pass & POLL_EVERY) == POLL_EVERY && look()) return BRIDGE_RESULT_ABORTED;
  }
  if (!settled) return 0xFF;
  write_data(0x00);
  uint8_t r = wait_busy(0x00);
  if (r == BRIDGE_RESULT_ABORTED) return r;
  if (r != 0) return 0xFF;
  write_data(0x80);
  return 0;
}

/* --- commands --- */

static void nak(void) {
  if (nak_sent) return;
  nak_sent = 1;
  send_frame(BRIDGE_ANS_NAK, expect, &expect, 1);
}

/* A repeated number: its own answer again when the board still has it. A SEND's answers are
 * cumulative, so an older SEND is answered by the newest SEND answer; anything else older than
 * the copies gets a NAK naming the number expected, never an answer under another number. */
static void repeat_answer(uint8_t seq) {
  for (uint8_t k = 0; k < 2; ++k) {
    const struct stored_answer* a = &answers[k];
    if (a->valid && a->seq == seq) {
      send_frame(a->type, a->seq, a->data, a->len);
      return;
    }
  }
  const struct stored_answer* n = &answers[newest];
  if (n->valid && n->type == BRIDGE_ANS_ACK && n->len == 3 && send_was_newest) {
    send_frame(n->type, n->seq, n->data, n->len);
    return;
  }
  const uint8_t e = expect;
  send_frame(BRIDGE_ANS_NAK, e, &e, 1);
}

static void status(uint8_t seq) {
  fold_line_counts();
  const uint16_t v[] = {cnt_dropped, cnt_overrun, cnt_framing, cnt_bad, cnt_partial};
  uint8_t payload[1 + 2 * 5];
  payload[0] = expect;
  for (uint8_t k = 0; k < 5; ++k) {
    payload[1 + 2 * k] = (uint8_t)(v[k] >> 8);
    payload[2 + 2 * k] = (uint8_t)v[k];
  }
  send_frame(BRIDGE_ANS_STATUS, seq, payload, sizeof payload);
}

static void hello(uint8_t seq) {
  const uint8_t payload[] = {'C', 'V', 'B', BRIDGE_PROTOCOL_VERSION, BRIDGE_FIRMWARE_MAJOR,
                             BRIDGE_FIRMWARE_MINOR, BRIDGE_RING_SIZE >> 8, BRIDGE_RING_SIZE & 0xFF,
                             BRIDGE_MAX_DATA, (uint8_t)(BRIDGE_BAUD / 10000UL)};
  expect = (uint8_t)(seq + 1);
  nak_sent = 0;
  send_failed = 0;
  answers[0].valid = answers[1].valid = 0;
  send_frame(BRIDGE_ANS_HELLO, seq, payload, sizeof payload);
}

/* Runs one in-order command whose payload starts at ring index `p`. */
static void execute(uint8_t type, uint8_t seq, uint16_t p, uint8_t len) {
  uint8_t reply[3];
  current_seq = seq;
  switch (type) {
    case BRIDGE_CMD_WRITE: {
      uint8_t reg = rx_ring[p], value = rx_ring[(p + 1) & RX_MASK];
      if (len < 2) reg = 0xFF;
      if (reg == 0) write_data(value);
      else if (reg == 2) write_control(value);
      reply[0] = reg == 0 || reg == 2 ? 0 : 1;
      answer(BRIDGE_ANS_ACK, seq, reply, 1);
      break;
    }
    case BRIDGE_CMD_READ: {
      uint8_t reg = len ? rx_ring[p] : 0xFF;
      reply[0] = reg == 0 ? data_latch : reg == 1 ? read_status() : reg == 2 ? read_control() : 0xFF;
      answer(BRIDGE_ANS_VALUE, seq, reply, 1);
      break;
    }
    case BRIDGE_CMD_GETSYNC:
      reply[0] = (uint8_t)get_sync(len ? (rx_ring[p] & BRIDGE_FLAG_CONTROL_GROUP) : 0);
      if (aborted) reply[0] = BRIDGE_RESULT_ABORTED;
      answer(BRIDGE_ANS_ACK, seq, reply, 1);
      break;
    case BRIDGE_CMD_SEND: {
      if (len < 3) {
        reply[0] = 1;
        answer(BRIDGE_ANS_ACK, seq, reply, 1);
        break;
      }
      uint8_t flags = rx_ring[p];
      uint8_t cg = flags & BRIDGE_FLAG_CONTROL_GROUP;
      if (flags & BRIDGE_FLAG_FIRST) {
        send_failed = 0;
        strobe_value = rx_ring[(p + 1) & RX_MASK];
        pending_level = rx_ring[(p + 2) & RX_MASK];
        if (cg) {
          /* The unit's answer to the last byte follows control bit 0: the wires say where we are. */
          if (read_control() & 0x01) {
            strobe_value = 0x04;
            pending_level = 0x00;
          } else {
            strobe_value = 0x05;
            pending_level = 0x02;
          }
        } else if (flags & BRIDGE_FLAG_RESET) {
          strobe_value = 0x05;
          pending_level = 0x08;
        }
      }
      /* After a failure the rest of the call's frames never reach the unit. */
      uint8_t r = 1;
      if (!send_failed) r = send_bytes((p + 3) & RX_MASK, (uint8_t)(len - 3), cg);
      if (r) send_failed = 1;
      reply[0] = r;
      reply[1] = strobe_value;
      reply[2] = pending_level;
      answer(BRIDGE_ANS_ACK, seq, reply, 3);
      send_was_newest = 1;
      break;
    }
    case BRIDGE_CMD_CHECKSYNC:
      reply[0] = check_sync();
      answer(BRIDGE_ANS_ACK, seq, reply, 1);
      break;
    case BRIDGE_CMD_RECEIVE: {
      uint8_t n = len ? rx_ring[p] : 0;
      if (n == 0 || n > BRIDGE_MAX_DATA) {
        reply[0] = 1;
        answer(BRIDGE_ANS_ACK, seq, reply, 1);
        break;
      }
      receive_bytes(seq, n);
      break;
    }
    default:
      reply[0] = 0xFE; /* unknown command */
      answer(BRIDGE_ANS_ACK, seq, reply, 1);
      break;
  }
}

static void init(void) {
  /* Data lines out, low; control lines released; status inputs with pull-ups. */
  PORTD = 0;
  DDRD = 0xFC;
  PORTB = 0;
  DDRB = control_ddr(0x04);
  DDRC = 0;
  PORTC = 0x1F;

  /* 8N1 first: the frame format belongs with the rate. */
  UCSR0C = (1 << UCSZ01) | (1 << UCSZ00);
#if BRIDGE_BAUD == 2000000UL || BRIDGE_BAUD == 1000000UL
  UCSR0A = (1 << U2X0);
  UBRR0 = (uint16_t)(F_CPU / (8UL * BRIDGE_BAUD) - 1);
#else
#error "BRIDGE_BAUD must be 2000000 or 1000000: the rates exact at 16 MHz"
#endif
  UCSR0B = (1 << RXEN0) | (1 << TXEN0);

  TCCR1A = 0;
  TCCR1B = (1 << CS12) | (1 << CS10); /* 16 MHz / 1024: 64 us per tick */

  /* The one ABORT frame there is: seq 0, no payload. */
  uint16_t c = 0xFFFF;
  c = crc_step(c, BRIDGE_CMD_ABORT);
  c = crc_step(c, 0);
  c = crc_step(c, 0);
  abort_pattern[0] = BRIDGE_SOF;
  abort_pattern[1] = BRIDGE_CMD_ABORT;
  abort_pattern[2] = 0;
  abort_pattern[3] = 0;
  abort_pattern[4] = (uint8_t)(c >> 8);
  abort_pattern[5] = (uint8_t)c;
}

/* Waits until `want` bytes are queued; 0 when the frame started at `since` got too old first. */
static uint8_t wait_queued(uint16_t want, uint16_t since) {
  while (available() < want)
    if ((uint16_t)(ticks() - since) > PARTIAL_TICKS) return 0;
  return 1;
}

int main(void) {
  init();
  GPIOR0 = GPIOR1 = GPIOR2 = 0;
  for (;;) {
    fold_line_counts();
    while (available() < 1) {
    }
    if (ring_at(0) != BRIDGE_SOF) {
      consume_to(tail + 1);
      continue;
    }
    const uint16_t since = ticks();
    if (!wait_queued(4, since)) goto stale;
    {
      const uint8_t len = ring_at(3);
      if (len > BRIDGE_MAX_PAYLOAD) {
        ++cnt_bad;
        nak();
        consume_to(tail + 1);
        continue;
      }
      /* The CRC is summed while the frame arrives; nothing is acted on before it checks. */
      const uint16_t body = (uint16_t)4 + len;
      const uint16_t total = body + 2;
      uint16_t crc = 0xFFFF;
      uint16_t i = 1;
      while (i < body) {
        uint16_t a = available();
        if (a > body) a = body;
        /* A few bytes at a time while the frame trickles in: each start of a run costs more
         * than a byte's check. */
        if (a < body && a - i < CHECK_RUN) {
          if ((uint16_t)(ticks() - since) > PARTIAL_TICKS) goto stale;
          continue;
        }
        while (i < a) {
          const uint16_t at = (tail + i) & RX_MASK;
          const uint16_t room = BRIDGE_RING_SIZE - at;
          uint16_t run = a - i < room ? a - i : room;
          i += run;
          crc = a < body ? crc_span_arriving(&rx_ring[at], run, crc) : crc_span(&rx_ring[at], run, crc);
        }
      }
      if (!wait_queued(total, since)) goto stale;
      const uint16_t sent = (uint16_t)ring_at(body) << 8 | ring_at(body + 1);
      if (crc != sent) {
        ++cnt_bad;
        nak();
        consume_to(tail + 1); /* hunt for the next frame start from here */
        continue;
      }
      const uint8_t type = ring_at(1), seq = ring_at(2);
      const uint16_t payload = (tail + 4) & RX_MASK;
      frame_end = (tail + total) & RX_MASK;
      aborted = 0;
      answered_len = total;
      if (type == BRIDGE_CMD_HELLO) {
        hello(seq);
      } else if (type == BRIDGE_CMD_ABORT) {
        send_frame(BRIDGE_ANS_ABORTED, seq, &expect, 1);
      } else if (type == BRIDGE_CMD_STATUS) {
        status(seq);
      } else {
        const uint8_t behind = (uint8_t)(expect - seq);
        if (behind == 0) {
          nak_sent = 0;
          expect = (uint8_t)(seq + 1);
          execute(type, seq, payload, len);
        } else if (behind <= 16) {
          repeat_answer(seq);
        } else {
          nak();
        }
      }
      if (aborted) {
        /* Every whole frame up to the ABORT is dropped; the host continues at `expect`. */
        answered_len = 0;
        consume_to(abort_end);
        send_frame(BRIDGE_ANS_ABORTED, 0, &expect, 1);
        aborted = 0;
      } else {
        consume_to(frame_end);
      }
      answered_len = 0;
      continue;
    }
  stale:
    /* The rest of this frame never came (or its length byte lies): hunt from the next byte. */
    ++cnt_partial;
    consume_to(tail + 1);
  }
}
