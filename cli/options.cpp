#include "cli/options.h"

#include <CLI/CLI.hpp>

#include "cli/run_output.h"

#include <cstdio>
#include <iostream>

namespace quorvin::cli {

const char* helpText() {
  return R"help(Usage: quorvin-clean [OPTION]... FOLDER
       quorvin-clean [--plain] [--keep-line-ends] -
       quorvin-clean --remove-backups
       quorvin-clean --restore [--force]
       quorvin-clean --diff [OPTION]... FOLDER

Removes redundant spaces from text files, above all HTML pages, in place.

  FOLDER            clean every file of FOLDER whose name matches the mask,
                    then those of its subfolders, depth first; print each
                    file's path, one a line, in walk order, and last the byte
                    totals after/before with the percentage kept, such as
                    "1500/2000 (75%)". A file passed over is followed by the
                    line "  passed over: REASON", a file that ended the run
                    by "  failed: REASON" (two spaces first: a path never
                    starts so). Control bytes in names are printed escaped,
                    as ls --quoting-style=escape does: \n, \t, \033, \\.
  -                 clean standard input to standard output.
  --remove-backups  delete every backup that the backup list names, and say
                    how many were deleted.
  --restore         undo the runs the backup list names: put each backup
                    FILE.bak back as FILE in one step, and print each file
                    restored. A file edited since the run, or gone, is left
                    alone and followed by "  left alone: REASON"; --force
                    restores those too. The list then names only the files
                    left alone that still have a backup.
  --diff FOLDER     change nothing: print a unified diff ("--- a/PATH",
                    "+++ b/PATH", PATH as the run would name it from FOLDER
                    as given) of each file a run would change, each changed
                    line "-" followed by its cleaned form "+". Line ends are
                    shown only where they change, as ^M (CR) and ^J (LF);
                    "\ No newline at end of file" marks a missing one.

Options:
      --mask MASK       clean the files whose names match MASK, without regard
                        to case: "*" any run, "?" one character (default *.HTM)
      --plain           only remove the spaces at the ends of lines (default:
                        markup mode, which also makes every run of spaces
                        outside tags one space and leaves script blocks alone)
      --no-subfolders   clean FOLDER's own files only
      --no-backup       keep no backup FILE.bak of the old content
      --skip-protected  pass over read-only, hidden and system files (default:
                        clean them and put their attributes back)
      --keep-line-ends  LF, CR LF and CR each end a line, and every line is
                        written back with the line end it had (default: CR or
                        CR LF ends a line, LF alone does not, and every line
                        is written with CR LF)
  -j, --jobs N          clean up to N files at once (default: one per core).
                        A file's cleaned text goes to the scratch file
                        QUORVIN2.RUN.K.TMP beside it, and its old content may
                        be kept a moment as QUORVIN2.RUN.K.OLD.TMP: RUN is the
                        process number and a tag of its own, so that runs
                        never share a name, and K a number within the run
      --check           change nothing: print each file that would change as
                        "PATH: BEFORE -> AFTER bytes"
      --json            print one JSON object a line per file, and last one
                        with the totals
  -q, --quiet           print no file lines, totals, warnings or progress
      --force           with --restore: also restore files edited since the
                        run or gone
      --color WHEN      with --diff: colour the diff always, never, or auto
                        (when standard output is a terminal; the default)
  -h, --help            print this help and exit
      --version         print the version and exit

A progress line is shown on standard error while it is a terminal.

Runs may overlap: a file that another run cleans at that moment is passed
over, and the scratch files of a run that was killed are removed by the next
run in that folder once no other run is at work there.

Backups: FILE.bak holds the old content of FILE, and the backup list
)help"
#ifdef _WIN32
         R"help(quorvin1.tmp in the Windows folder (%WINDIR%) records it on the disk
before it is made.)help"
#else
         R"help($XDG_STATE_HOME/quorvin/quorvin1.tmp (default ~/.local/state/quorvin/) records
it on the disk before it is made.)help"
#endif
         R"help( A run with backups replaces the records of
earlier runs with its first backup and keeps its own at the end, so that a
later "quorvin-clean --remove-backups" deletes that run's backups, or
"quorvin-clean --restore" undoes it, even after a crash. Both touch only the
backups a run made, and leave those of a run still going alone.

Exit status:
  0  done; with --check or --diff, no file would change; with --restore or
     --remove-backups, nothing listed was left alone
  1  with --check or --diff, some file would change; with --restore or
     --remove-backups, something listed was left alone
  2  usage error: a bad option, or FOLDER missing or no folder; nothing touched
  3  a run ended by an error, told on standard error with the path (a
     folder that cannot be listed, a write to standard output that fails)
)help";
}

const char* usageLine() {
  return "Usage: quorvin-clean [OPTION]... FOLDER | - | --remove-backups | --restore\n"
         "Try 'quorvin-clean --help' for more information.\n";
}

namespace {

int usageError(const std::string& message) {
  std::cerr << "quorvin-clean: " << message << "\n" << usageLine();
  return kExitUsage;
}

}  // namespace

ParseResult parseOptions(int argc, char** argv) {
  CLI::App app{"quorvin-clean", "quorvin-clean"};
  app.set_help_flag();
  Options o;
  bool help = false;
  bool version = false;
  bool removeBackups = false;
  std::string target;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_flag("--remove-backups", removeBackups);
  bool restore = false;
  bool diff = false;
  app.add_flag("--restore", restore);
  app.add_flag("--force", o.force);
  app.add_flag("--diff", diff);
  app.add_option("--color", o.color)
      ->type_name("WHEN")
      ->check(CLI::IsMember({"always", "never", "auto"}));
  app.add_option("--mask", o.mask)->type_name("MASK");
  app.add_flag("--plain", o.plain);
  app.add_flag("--no-subfolders", o.noSubfolders);
  app.add_flag("--no-backup", o.noBackup);
  app.add_flag("--skip-protected", o.skipProtected);
  app.add_flag("--keep-line-ends", o.keepLineEnds);
  app.add_option("-j,--jobs", o.jobs)->type_name("N")->check(CLI::Range(1u, 4096u));
  app.add_flag("--check", o.check);
  app.add_flag("--json", o.json);
  app.add_flag("-q,--quiet", o.quiet);
  CLI::Option* targetOption = app.add_option("target", target);

  ParseResult result;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    result.exitStatus = usageError(e.what());
    return result;
  }
  if (help) {
    writeStandardOutput(helpText(), true);
    return result;
  }
  if (version) {
    writeStandardOutput("quorvin-clean " QUORVIN_VERSION "\n", true);
    return result;
  }

  auto given = [&](const char* name) { return app.count(name) > 0; };
  if (given("--force") && !restore) {
    result.exitStatus = usageError("--force goes with --restore only");
    return result;
  }
  if (given("--color") && !diff) {
    result.exitStatus = usageError("--color goes with --diff only");
    return result;
  }
  if (restore) {
    if (targetOption->count() > 0) {
      result.exitStatus = usageError("--restore takes no FOLDER");
      return result;
    }
    for (const char* name :
         {"--remove-backups", "--diff", "--mask", "--plain", "--no-subfolders", "--no-backup",
          "--skip-protected", "--keep-line-ends", "--jobs", "--check", "--json"}) {
      if (given(name)) {
        result.exitStatus = usageError(std::string(name) + " does not go with --restore");
        return result;
      }
    }
    o.mode = Mode::kRestore;
    result.options = o;
    return result;
  }
  if (diff) {
    if (targetOption->count() == 0 || target == "-") {
      result.exitStatus = usageError("--diff needs a FOLDER");
      return result;
    }
    for (const char* name : {"--remove-backups", "--no-backup", "--check", "--json"}) {
      if (given(name)) {
        result.exitStatus = usageError(std::string(name) + " does not go with --diff");
        return result;
      }
    }
    o.mode = Mode::kDiff;
    o.folder = target;
    result.options = o;
    return result;
  }
  if (removeBackups) {
    if (targetOption->count() > 0) {
      result.exitStatus = usageError("--remove-backups takes no FOLDER");
      return result;
    }
    for (const char* name :
         {"--mask", "--plain", "--no-subfolders", "--no-backup", "--skip-protected",
          "--keep-line-ends", "--jobs", "--check", "--json"}) {
      if (given(name)) {
        result.exitStatus = usageError(std::string(name) + " does not go with --remove-backups");
        return result;
      }
    }
    o.mode = Mode::kRemoveBackups;
  } else if (targetOption->count() == 0) {
    result.exitStatus = usageError("a FOLDER, - or --remove-backups is needed");
    return result;
  } else if (target == "-") {
    for (const char* name : {"--mask", "--no-subfolders", "--no-backup", "--skip-protected",
                             "--jobs", "--check", "--json"}) {
      if (given(name)) {
        result.exitStatus = usageError(std::string(name) + " does not go with - (standard input)");
        return result;
      }
    }
    o.mode = Mode::kStandardInput;
  } else {
    o.mode = Mode::kFolder;
    o.folder = target;
  }
  result.options = o;
  return result;
}

}  // namespace quorvin::cli
