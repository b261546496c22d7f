/*
 * Passes the command line to QueryMain and returns its status.
 */
#include "query/query_main.h"

int main(int argc, char** argv) { return lumora::query::QueryMain(argc, argv); }
