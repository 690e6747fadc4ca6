/* A codec manager the program must not use: built once with an acmGetVersion
 * that answers 1.02 and once without any. Its acmStreamOpen would accept
 * anything, so a binding that looked it up would show. */
#include <stdint.h>

#ifdef FAKE_ACM_VERSION
uint32_t acmGetVersion(void) {
    return FAKE_ACM_VERSION;
}
#endif

uint32_t acmStreamOpen(void) {
    return 0;
}
