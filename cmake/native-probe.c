/* Built for the target and run on the host at configure time: prints the
   width of a pointer, so the build knows whether the host's kernel runs this
   build's programs itself. */
#include <stdio.h>

int main(void)
{
    printf("%u\n", (unsigned)(sizeof(void *) * 8));
    return 0;
}
