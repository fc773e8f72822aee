/* A user's program of the installed board library: prints whether the device is
 * open and how many boards the library sees. */
#include <KtMoxPci.h>
#include <stdio.h>

int main(void) {
    int boards = 0;
    for (int index = 0; index < 4; ++index) {
        if (GetMoxIDEx(index) != -1) ++boards;
    }
    printf("handle %d, %d board(s)\n", GetVxdHandle(), boards);
    return 0;
}
