#pragma once
// The folder walk with several files cleaned at once.

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/rewriter.h"

namespace quorvin {

// Starts a thread that runs work; throws std::system_error when the system
// gives none.
using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

struct ParallelOptions {
  unsigned jobs = 1;
  // Unset: std::thread.
  ThreadStarter startThread = {};
};

// Cleans as cleanRoots(run, walk, roots) does, on the calling thread, and
// gives the same files, bytes and outcome; but each file is cleaned into a
// scratch file of its own (jobScratchName of its number in the run) and put
// in place in a batch with the files around it, after the records of the
// batch's backups reached the disk together. The view hears of a file
// (insertLogLine, fileDone) once it is put in place, in walk order; the
// progress it sees meanwhile is of a later file.
void cleanInBatches(RunContext& run, const WalkOptions& walk, const std::vector<WalkRoot>& roots);

// Cleans as clzml_(run, walk, folder) does, with up to options.jobs files
// at once, and gives the same files, bytes and outcome. Each file has a
// scratch name of its own (jobScratchName of its number in the run), each job
// its own DeferredRemover; the walk runs on the calling thread.
//
// The view sees what clzml_ would show it: for each file, in walk order,
// insertLogLine and then fileDone, one file at a time from any thread; and
// besides, filesFound as the walk finds files, and warning when fewer jobs
// than asked could be started (at least one always runs). The totals of the
// files told are added to run.state.
//
// A file changes the tree only once every file before it in walk order is
// done: the jobs go on cleaning the next files meanwhile, and the files
// cleaned take their places one after another. A file whose name is
// another's with ".bak" appended (a backup that the other's cleaning
// replaces) is read only once that one is done.
// So an error ends the run as it would end clzml_: the files before it are
// done, none after it has been changed or told, and the error of the file
// earliest in walk order (or of the walk, when no file failed) is thrown.
void cleanInParallel(RunContext& run, const WalkOptions& walk, const std::string& folder,
                     const ParallelOptions& options);
// The same over each root in turn, as cleanRoots walks them; in a run that
// goes on past failures (run.endAtFirstError and walk.stopAtFirstError
// false), a file or folder that fails is told in its place and the run goes
// on, as cleanRoots goes on.
void cleanInParallel(RunContext& run, const WalkOptions& walk, const std::vector<WalkRoot>& roots,
                     const ParallelOptions& options);

}  // namespace quorvin
