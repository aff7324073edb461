#include "host/startup.h"

int main(int argc, char** argv) { return zldr::RunServer(argc, argv); }
