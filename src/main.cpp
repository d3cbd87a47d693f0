// The executable's entry point: all of the program lives in the back-end library.
#include "startup/run.h"

int main()
{
    startup::run();
}
