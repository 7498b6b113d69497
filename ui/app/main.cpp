/*
 * Program entry: passes the command line to RunCorvane and returns its result.
 */
#include "ui/app/CorvaneApp.h"

int main(int argc, char** argv) { return corvane::ui::RunCorvane(argc, argv); }
