/*
 * Desktop entry point: passes its arguments to run, which never returns.
 */
#include "lib/startup.h"

int main(int argc, char** argv) { quillery::lib::run(argc, argv); }
