// The stub's run from its options to its exit code (Win32).
//
//   RunSetup(instance, cmdLine)
//       cmdLine is the command line without the program name. The run reads
//       the options (options.h), shows the progress window unless told to be
//       silent, makes the working folder and holds it (work_dir.h), then
//       either runs a copy of the stub from it (/Autorun) or opens the
//       container appended to its own file, extracts setup.ovr and the stored files, and runs a
//       fresh copy named orvex.setup with the expanded command line, again while it exits with
//       0x20000010 (three runs at most). A failed stage ends the run with one error box, in every
//       mode; a failure to find the own file's path or to make the working folder has words of its
//       own (the latter naming the temporary folder), not stage 0's. The working folder is removed
//       with all its content, through the handle held on it, at the end of every run that made it.
//       Returns the exit code of the process:
//         - the setup program's exit code, or the error number of the failed
//           stage or step;
//         - with /msi mapped by MapMsiResult: 0, 1602 or 1603;
//         - with /Autorun, once the copy was started: 0 whatever the copy's
//           exit code, else the error of starting it (no box, no mapping).
#ifndef ORVSFX_LAUNCHER_RUN_SEQUENCE_H
#define ORVSFX_LAUNCHER_RUN_SEQUENCE_H

#include <windows.h>

#include <cstdint>

uint32_t RunSetup(HINSTANCE instance, const wchar_t* cmdLine);

#endif  // ORVSFX_LAUNCHER_RUN_SEQUENCE_H
