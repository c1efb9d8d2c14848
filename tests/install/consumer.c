/* A device program in miniature, built against an installed prefix. */
#include <stdio.h>
#include <string.h>

#include <maildparse.h>
#include <maillib.h>

int main(void) {
    mailhdr_t *h;
    int ok;
    mailhdr_init();
    h = mailhdr_alloc();
    if (!h)
        return 1;
    mailhdr_parseline(h, "Date: Tue, 10 Jan 2006 12:00:00 +0100");
    mailhdr_compute_date(h);
    ok = h->date == 817200u && maild_time_to_time_t(0) == 1136073600;
    mailhdr_free(h);
    printf("consumer: %s\n", ok ? "ok" : "wrong results");
    return ok ? 0 : 1;
}
