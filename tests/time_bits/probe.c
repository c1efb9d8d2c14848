/* A caller of both mail libraries: compiles only when its time_t has the
 * width the libraries were built with. */
#include <maildparse.h>
#include <maillib.h>

int main(void) {
    return time_to_time_t(0) == maild_time_to_time_t(0) ? 0 : 1;
}
