/* Looks a key up in the stand-in text interpreter's own texts (the file it
 * finds by itself) and compares the text with the expected one.
 * Usage: texts KEY EXPECTED */
#include <stdio.h>
#include <string.h>

#include <tiinterpreter.h>

int main(int argc, char **argv) {
    const char *text;
    if (argc != 3)
        return 2;
    text = TI_Interpreter_LookupDBField(argv[1]);
    if (!text || strcmp(text, argv[2]) != 0) {
        printf("texts: %s is \"%s\", expected \"%s\"\n", argv[1], text ? text : "(null)", argv[2]);
        return 1;
    }
    printf("texts: %s from the installed text file\n", argv[1]);
    return 0;
}
