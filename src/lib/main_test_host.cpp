/*
 * Test-host entry point: passes its arguments to run_test_host, which never returns.
 */
#include "lib/startup.h"

int main(int argc, char** argv) { quillery::lib::run_test_host(argc, argv); }
