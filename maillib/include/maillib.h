/*
 * maillib.h - the mail library (libmaillib.so.2).
 *
 * An RFC 822 header object with a fixed catalogue of 54 field numbers; RFC 822
 * dates in the device epoch and their German display texts; and the decoding
 * of a mail body into UTF-8 text for display.
 *
 * Memory: every block the library hands out comes from the platform's debug
 * allocator (tulcsock.h) and belongs to the caller, who releases it with
 * slab_cbcontext_free, mime_free_buffer or the matching free call named below.
 * Texts are NUL-terminated byte strings; display texts are UTF-8.
 *
 * Threads: the library creates none and takes no locks. The parse-error
 * message, the display ring of the date texts and the multipart walk are
 * process-wide: their functions must not run on two threads at once.
 *
 * Start: call mailhdr_init() once before creating header objects.
 */
#ifndef MAILLIB_H
#define MAILLIB_H

#include <stdint.h>
#include <time.h>

#include "mail_time_bits.h" /* stops a caller whose time_t width differs */
#include "tulcsock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Everything declared here is exported; the rest of the library stays hidden. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* ------------------------------------------------------------ device epoch */

/* Seconds since 2006-01-01 00:00:00 UTC. 0 stands for "no date". Unsigned, so
 * that every accepted date up to the end of 2100 (2997907199) fits. */
typedef uint32_t mail_time_t;

/* 2006-01-01 00:00:00 UTC in the platform's time. */
#define MAIL_EPOCH_OFFSET 1136073600

/* ---------------------------------------------------------- field catalogue */

#define MAILHDR_FLD_RETURN_PATH 0
#define MAILHDR_FLD_RECEIVED 1
#define MAILHDR_FLD_DATE 2
#define MAILHDR_FLD_FROM 3
#define MAILHDR_FLD_SUBJECT 4
#define MAILHDR_FLD_SENDER 5
#define MAILHDR_FLD_TO 6
#define MAILHDR_FLD_CC 7
#define MAILHDR_FLD_MIME_VERSION 31
#define MAILHDR_FLD_CONTENT_TYPE 32
#define MAILHDR_FLD_X_MOXRECTIME 35
#define MAILHDR_FLD_CONTENT_TRANSFER_ENCODING 47
#define MAILHDR_FLD_OTHER 53 /* every name outside the catalogue */
#define MAILHDR_FLD_COUNT 54

/* Field types: how repeated occurrences are stored and how values parse. */
#define MAILHDR_FLDTYPE_TEXT 0     /* one record; repeats add lines */
#define MAILHDR_FLDTYPE_TEXTLIST 1 /* one record per occurrence */
#define MAILHDR_FLDTYPE_ADDR 2     /* one record; a repeat replaces its lines */
#define MAILHDR_FLDTYPE_ADDRLIST 3 /* one record per occurrence */

/* Fills the catalogue arrays and takes the debug handle. Returns 0. */
int mailhdr_init(void);
/* Does nothing; the library stays usable. */
void mailhdr_exit(void);
/* Field number of a name (letter case ignored), 53 for any other name. */
int32_t mailhdr_getfldnumber(const char *name);
/* Field number of the name before the first colon of `text` (the whole text
 * without one); 53 for null. */
int32_t mailhdr_getfldnumber_in_string(const char *text);
/* The catalogue's name of a number ("Other:" for 53), null outside 0 to 53. */
const char *mailhdr_getfldname(int32_t number);
/* The field type of a number below 54 (after mailhdr_init), else 0. */
int32_t mailhdr_getfldtype(int32_t number);
/* The message of the last failed mailhdr_parseline, or null. */
const char *mailhdr_parse_errorstr(void);

/* ------------------------------------------------------------ header object */

/* One occurrence (or, for single fields, all occurrences) of a header field.
 * `value` holds the field's lines in order of arrival, without line ends;
 * `parsed` is the parsed value (a string for types 0 and 1, a mailaddr_t list
 * for types 2 and 3), made on demand by mailhdr_parse_fld and dropped whenever
 * the lines change. The record owns its name, lines and parsed value. */
typedef struct mailhdr_field {
    struct mailhdr_field *next;
    int32_t number;
    char *name;
    stringlist_t *value;
    void *parsed;
} mailhdr_field_t;

/* The header of one mail: one list of records per field number; fields[53]
 * holds every Other field in order of arrival.
 *
 * Header objects and their records come only from mailhdr_alloc, mailhdr_copy
 * and mailhdr_parseline: the library keeps private bookkeeping behind them
 * (so that appending takes constant time). Read the members freely; change
 * lists and lines only through the calls below, never through `fields`,
 * `next` or `value` directly, and never make a header object yourself. */
typedef struct mailhdr {
    mail_time_t date;         /* set only by mailhdr_compute_date */
    mailhdr_field_t *current; /* the record that takes continuation lines */
    mailhdr_field_t *fields[MAILHDR_FLD_COUNT];
} mailhdr_t;

/* A new empty header, or null when memory runs out. Release with mailhdr_free. */
mailhdr_t *mailhdr_alloc(void);
/* Releases the header and all its records. `header` must not be null. */
void mailhdr_free(mailhdr_t *header);
/* A deep copy (date 0, no current field, no parsed values), or null. */
mailhdr_t *mailhdr_copy(const mailhdr_t *header);
/* Takes one raw header line without its line end. Returns 0; -1 for a
 * continuation line with no open field; -2 for a line without a colon; -3 when
 * memory runs out. The message is then read with mailhdr_parse_errorstr. */
int mailhdr_parseline(mailhdr_t *header, const char *line);
/* The first record of a number (0 to 53, not tested), or null. */
mailhdr_field_t *mailhdr_get(const mailhdr_t *header, int32_t number);
/* The first record of a catalogue name, or the first Other record of that name
 * (letter case ignored); null when there is none. */
mailhdr_field_t *mailhdr_nameget(const mailhdr_t *header, const char *name);
/* The lines of the first record of a number below 53, or null (no record, no
 * lines, or 53 and above). The list is the record's own: read it, do not
 * change or free it; it stays valid until the record's lines change. */
const stringlist_t *mailhdr_get_value(const mailhdr_t *header, int32_t number);
/* The lines of the record that mailhdr_nameget finds, or null. */
const stringlist_t *mailhdr_nameget_value(const mailhdr_t *header, const char *name);
/* Removes every record of a number (0 to 53). Returns 0. */
int mailhdr_delete(mailhdr_t *header, int32_t number);
/* Removes every record of a catalogue name, or every Other record of that name
 * (letter case ignored). Returns 0. */
int mailhdr_namedelete(mailhdr_t *header, const char *name);
/* Gives a record of a number below 53 a copy of `list` (may be null) as its
 * lines; a field of type 1 or 3 gains a record. Returns 0, or -1. */
int mailhdr_set_value(mailhdr_t *header, int32_t number, const stringlist_t *list);
/* The same with the single line `text` (copied). Returns 0, or -1. */
int mailhdr_set_string(mailhdr_t *header, int32_t number, const char *text);
/* Replaces field 35 ("X-MOXRecTime") by the decimal `time`. Returns 0; -1 for
 * a null header, a time of 0, or when memory runs out. */
int mailhdr_add_rectime(mailhdr_t *header, int32_t time);

/* ------------------------------------------------------ values and matching */

/* Makes sure the record has a parsed value. Returns 0, or -1. */
int mailhdr_parse_fld(mailhdr_field_t *record);
/* 1 when the field of a number below 53 matches: a shell pattern (letter case
 * ignored) for text fields, an address for address fields; else 0. */
int mailhdr_fldnumber_match(mailhdr_t *header, int32_t number, const char *pattern);
/* The same for the field that mailhdr_nameget finds (Other fields by name). */
int mailhdr_fldname_match(mailhdr_t *header, const char *name, const char *pattern);

/* ------------------------------------------------- output and derived fields */

/* Called for each record; a negative result ends the walk. */
typedef int32_t (*mailhdr_field_callback)(void *context, mailhdr_field_t *record);

/* Calls `callback` for every record in field-number order, then list order;
 * returns the sum of the results, or the first negative one. */
int32_t mailhdr_mapflds(mailhdr_t *header, void *context, mailhdr_field_callback callback);
/* Writes the header ("Name: line\r\n", further lines "   line\r\n") into the
 * buffer; returns the characters written, or a negative result. */
int32_t mailhdr_cbuf_write(mailhdr_t *header, cbuf_t *buffer);
/* Appends the header to the string in `text`, which must have room for
 * mailhdr_get_headersize(header) more characters and the NUL; returns the
 * characters appended (0 for a null text). */
int32_t mailhdr_buf_write(mailhdr_t *header, char *text);
/* The length of the written header; -1 for a null header, -2 when no buffer
 * can be had. */
int32_t mailhdr_get_headersize(mailhdr_t *header);
/* Sets header->date from the first "Received" field, or else "Date". */
void mailhdr_compute_date(mailhdr_t *header);
/* Replaces the lines of every field that decode (RFC 2047) by their UTF-8. */
void mailhdr_mimedecode(mailhdr_t *header);

/* ------------------------------------------------------------------- dates */

/* The device-epoch time of an RFC 822 date text, 0 when it does not parse. */
mail_time_t date_to_time(const char *text);
/* Device epoch to platform time (the offset added in the width of time_t). */
time_t time_to_time_t(mail_time_t t);
/* "Di, 10.01.2006 12:00:00" in local time, in one of 16 library-owned slots
 * that are reused in turn; "" when the time cannot be broken down. */
const char *time_t_to_german_time(time_t t);
/* "Di, 10.01.2006"; "Keine Angabe" for 0. Library-owned. */
const char *time_to_german_date(mail_time_t t);
/* "Di, 10.01.2006 12:00"; "Keine Angabe" for 0. Library-owned. */
const char *time_to_german_datetime(mail_time_t t);

/* ------------------------------------------------------------ body decoding */

/* Attachment state of a mail body record. */
#define MIME_ATTACH_NONE 0    /* nothing known */
#define MIME_ATTACH_LIKELY 1  /* a multipart/mixed or related part exists */
#define MIME_ATTACH_SEEN 2    /* an attachment part has been seen */

/* A mail body for mime_decode_body. The caller fills it; the library reads
 * `header` (never freed by the library) and replaces `text`. */
typedef struct mail_body {
    /* The mail's header object; read only, owned by the caller. */
    mailhdr_t *header;
    /* The raw body, a NUL-terminated text from the platform allocator owned by
     * the record, with its line ends as on the wire: CR LF. The multipart
     * walk finds boundary lines only at CR LF, so a multipart body with bare
     * LF line ends (as a Unix mailbox stores it) is not shown: turn each bare
     * LF into CR LF first. After decoding the display text (or null), still
     * owned by the record: release it with mime_free_buffer(&body.text). */
    char *text;
    /* MIME_ATTACH_*: read and raised by the multipart walk, never reset. */
    int32_t attachment_state;
} mail_body_t;

/* Replaces record->text (CR LF line ends, see mail_body_t) by its UTF-8
 * display text, or by "Diese E-Mail ist nicht anzeigbar." when it cannot be
 * shown. allow_html: 0 refuses HTML. The display text keeps the line ends it
 * was given (CR LF, or LF) and ends the lines of reduced HTML with CR; it may
 * hold any control character of the mail. */
void mime_decode_body(mail_body_t *record, int allow_html);
/* Releases *address (when both are non-null) and sets it to null. */
void mime_free_buffer(char **address);

/* ------------------------------------------------------------ exported data */

/* 0..15 for hexadecimal digits (both cases), 130 for every other byte. */
extern const uint8_t qp_decode_map[256];

/* generated: tools/gen_charset_tables.py */
/* UTF-8 forms of single-byte charsets: 3 bytes an entry (a 2-byte form ends
 * in a zero byte), one entry per byte from the table's first byte on. */
extern const uint8_t conv_latin2[96][3];     /* ISO-8859-2, 0xA0..0xFF */
extern const uint8_t conv_latin3[96][3];     /* ISO-8859-3, 0xA0..0xFF */
extern const uint8_t conv_latin4[96][3];     /* ISO-8859-4, 0xA0..0xFF */
extern const uint8_t conv_latin5[64][3];     /* ISO-8859-9, 0xC0..0xFF */
extern const uint8_t conv_latin9[27][3];     /* ISO-8859-15, 0xA4..0xBE */
extern const uint8_t conv_latin10[96][3];    /* ISO-8859-16, 0xA0..0xFF */
extern const uint8_t conv_win1250[63][3];    /* windows-1250, 0x80..0xBE */
extern const uint8_t conv_win1252[32][3];    /* windows-1252, 0x80..0x9F */
extern const uint8_t conv_windows1254[6][3]; /* windows-1254: D0 DD DE F0 FD FE */

/* Charset names accepted (letter case ignored); null-terminated lists. */
extern const char *const cs_str_utf8[];
extern const char *const cs_str_ascii[];
extern const char *const cs_str_latin1[];
extern const char *const cs_str_latin2[];
extern const char *const cs_str_latin3[];
extern const char *const cs_str_latin4[];
extern const char *const cs_str_latin5[];
extern const char *const cs_str_latin6[];
extern const char *const cs_str_latin7[];
extern const char *const cs_str_latin8[];
extern const char *const cs_str_latin9[];
extern const char *const cs_str_latin10[];
extern const char *const cs_str_win1250[];
extern const char *const cs_str_win1252[];
extern const char *const cs_str_win1254[];
extern const char *const cs_str_win1257[];
/* end of generated */

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* MAILLIB_H */
