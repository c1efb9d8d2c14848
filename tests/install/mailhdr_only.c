/* A program that calls the header library and nothing else, built against an
 * installed prefix: it must start without LD_LIBRARY_PATH, although it does
 * not name the utility library the header library needs. */
#include <stdio.h>
#include <string.h>

#include <maillib.h>

int main(void) {
    mailhdr_t *h;
    const stringlist_t *subject;
    int ok;
    mailhdr_init();
    h = mailhdr_alloc();
    if (!h)
        return 1;
    ok = mailhdr_parseline(h, "Subject: installed") == 0;
    subject = mailhdr_get_value(h, MAILHDR_FLD_SUBJECT);
    ok = ok && subject && strcmp(subject->text, "installed") == 0;
    mailhdr_free(h);
    printf("mailhdr_only: %s\n", ok ? "ok" : "wrong results");
    return ok ? 0 : 1;
}
