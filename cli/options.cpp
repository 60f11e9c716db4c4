#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>

#include "cli/run_output.h"
#include "platform/console.h"

namespace quorvin::cli {

// The pieces join into one literal at compile time, so the platform branch changes only the
// sentence about where the backup list lies. The help delimiter is needed because the text holds a
// parenthesis followed by a quote, in "1500/2000 (75%)", which would end a plain raw string.
// Defaults, masks and exit codes are written out by hand here, so a change to them in the code has
// to be repeated in the text.
const char* helpText() {
  return R"help(Usage: quorvin-clean [OPTION]... FOLDER|FILE...
       quorvin-clean [OPTION]... -
       quorvin-clean --check [OPTION]... FOLDER|FILE...|-
       quorvin-clean --diff [OPTION]... FOLDER|FILE...|-
       quorvin-clean --remove-backups
       quorvin-clean --restore [--force]

Removes redundant spaces from text files, above all HTML pages, in place.
By default it cleans pages as the web writes them today: the spaces at the
ends of lines go and runs of spaces in text become one, while tags, comments
and the content of pre, textarea, script and style stay byte for byte; a
file whose lines end in LF keeps its LF; a file in which nothing changes is
left as it is. --like-window cleans exactly as the Quorvin window does.

  FOLDER            clean every file of FOLDER whose name matches a mask,
                    then those of its subfolders, depth first
  FILE              clean FILE, whatever the masks
  -                 clean standard input to standard output

Operands may overlap (a folder and a folder or file in it, one folder spelled
twice or through a link): which folder or file they are decides, not how they
are spelled, and each file is cleaned and told once.

Each file's path is printed, one a line, in walk order, spelled from the
FOLDER or FILE as given; last come the byte totals after/before with the
percentage kept, such as "1500/2000 (75%)". A line after a path tells more:
"  unchanged" (left as it was), "  passed over: REASON" or "  failed:
REASON" (two spaces first: a path never starts so). Control bytes in names
are printed escaped, as ls --quoting-style=escape does: \n, \t, \033, \\.
A FOLDER in which no file matches is an error ("no file matches MASKS under
FOLDER"). A file or folder that fails is told, with its path, on standard
error too, and the run goes on.

Cleaning:
      --markup WHAT     html (the default): as above; classic: the window's
                        markup mode (every run of spaces outside tags becomes
                        one, and the lines from one holding the word SCRIPT
                        to the next are left alone); plain: only the spaces
                        at the ends of lines go
      --plain           the same as --markup=plain
      --line-ends RULE  auto (the default): a file in which no CR occurs and
                        some LF does is cleaned as with keep, any other as
                        with crlf (standard input: as its bytes up to a
                        line end, at most 64 KiB, show); crlf: the window's
                        (CR or CR LF ends a line, LF alone does not, and
                        every line is written with CR LF); keep: LF, CR LF
                        and CR each end a line and stay as they were
      --keep-line-ends  the same as --line-ends=keep
      --like-window     clean as the Quorvin window does: --markup=classic,
                        --line-ends=crlf, the mask *.HTM, --fail-fast and
                        --break-links; every matched file is rewritten, also
                        when nothing in it changes, and its older FILE.bak
                        deleted, also with --no-backup. Options given with
                        it change what they name.

Files:
      --mask MASK       clean the files whose names match MASK, without regard
                        to case: "*" any run, "?" one character; a list such
                        as "*.htm;*.html", and --mask again, add masks
                        (default *.htm;*.html)
      --allow-no-match  a FOLDER in which no file matches is no error
      --no-subfolders   clean FOLDER's own files only
      --skip-protected  pass over read-only, hidden and system files (default:
                        clean them and put their attributes back)
      --no-backup       make no backup FILE.bak of the old content; one that
                        is there is left alone
      --break-links     give a file with several names (hard links) a new
                        file under its name, the others keeping the old
                        content (default: with backups, clean it in place
                        once its backup copy is on the disk, so that every
                        name sees the cleaned content; without, pass it over)
      --fail-fast       end the run at the first file or folder that fails
  -j, --jobs N          clean up to N files at once (default: one per core).
                        A file's cleaned text goes to the scratch file
                        QUORVIN2.RUN.K.TMP beside it, and its old content may
                        be kept a moment as QUORVIN2.RUN.K.OLD.TMP: RUN is the
                        process number and a tag of its own, so that runs
                        never share a name, and K a number within the run

Output:
      --check           change nothing: print each file that would change as
                        "PATH: BEFORE -> AFTER bytes"
      --diff            change nothing: print a unified diff ("--- a/PATH",
                        "+++ b/PATH") of each file that would change, each
                        changed line "-" followed by its cleaned form "+".
                        Line ends are shown only where they change, as ^M
                        (CR) and ^J (LF); "\ No newline at end of file" marks
                        a missing one
      --json            print one JSON object a line per file, and last one
                        with the totals
  -q, --quiet           print no file lines, totals, warnings or progress
      --color WHEN      with --diff: colour the diff always, never, or auto
                        (when standard output is a terminal and NO_COLOR is
                        unset or empty; the default)

Backups:
      --remove-backups  delete every backup that the backup list names and a
                        run made, and say how many were deleted
      --restore         undo the runs the backup list names: put each backup
                        FILE.bak back as FILE, and print each file restored.
                        A file edited since the run, or gone, is left alone
                        and followed by "  left alone: REASON"
      --force           with --restore: also restore files edited since the
                        run or gone

  -h, --help            print this help and exit
  -V, --version         print the version and exit

--check and --diff take every option of a run and ignore those that only
change how files are written. A progress line is shown on standard error
while it is a terminal.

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
backups a run made, and leave those of a run still going alone. A FILE.bak
that no record names, such as the user's own copy, is never replaced or
deleted: with backups its FILE is passed over ("backup name taken by a file
Quorvin did not make"), and no run cleans a backup that it or a run beside it
made (--like-window keeps the window's rules and replaces any FILE.bak).

Exit status:
  0  done; with --check or --diff, no file would change; with --restore or
     --remove-backups, nothing listed was left alone
  1  with --check or --diff, some file would change; with --restore or
     --remove-backups, something listed was left alone
  2  usage error: a bad option, or a FOLDER or FILE that is not there, and
     nothing was touched; or a FOLDER in which no file matches
  3  a file or folder failed, or the run ended by an error, told on
     standard error with the path (a write to standard output that fails)
When several hold, the highest is the one given.
)help";
}

// Ends with a newline of its own, so callers put it last after their message and add nothing.
const char* usageLine() {
  return "Usage: quorvin-clean [OPTION]... FOLDER|FILE... | - | --remove-backups | --restore\n"
         "Try 'quorvin-clean --help' for more information.\n";
}

std::string Options::maskList() const {
  std::string list;
  // The separator goes in front of each mask but the first, so *.htm and *.html give *.htm;*.html,
  // the form splitMasks cuts apart again.
  for (const std::string& mask : masks) list += (list.empty() ? "" : ";") + mask;
  return list;
}

bool diffInColour(const Options& options) {
  // An explicit choice wins over both NO_COLOR and the terminal test. The parser admits only
  // always, never and auto, so what is neither auto nor always here means never.
  if (options.color != "auto") return options.color == "always";
  const char* noColor = std::getenv("NO_COLOR");
  // Looks at the first character, so that a variable set to an empty string counts as unset.
  if (noColor && *noColor) return false;
  return platform::isTerminal(platform::StandardStream::kOutput);
}

namespace {

// Prints the message and returns the status in one go, so that a caller can assign the result to
// exitStatus and leave.
int usageError(const std::string& message) {
  std::cerr << "quorvin-clean: " << message << "\n" << usageLine();
  return kExitUsage;
}

// The masks of every --mask, each list cut at its semicolons.
std::vector<std::string> splitMasks(const std::vector<std::string>& given) {
  std::vector<std::string> masks;
  for (const std::string& list : given) {
    size_t start = 0;
    for (;;) {
      const size_t end = list.find(';', start);
      // Without a further semicolon the count is npos, and substr takes the rest of the list.
      std::string mask = list.substr(start, end == std::string::npos ? end : end - start);
      // Empty pieces are dropped: "*.htm;;*.html;" gives two masks, and ";" alone gives none,
      // which parseOptions refuses.
      if (!mask.empty()) masks.push_back(std::move(mask));
      if (end == std::string::npos) break;
      // After a semicolon at the very end, start equals the size of the list. find and substr both
      // accept that, and the last round yields an empty piece.
      start = end + 1;
    }
  }
  return masks;
}

}  // namespace

ParseResult parseOptions(int argc, char** argv) {
  CLI::App app{"quorvin-clean", "quorvin-clean"};
  app.set_help_flag();
  Options o;
  bool help = false;
  bool version = false;
  bool removeBackups = false;
  bool restore = false;
  bool plain = false;
  bool keepLineEnds = false;
  std::string markup;
  std::string lineEnds;
  std::vector<std::string> maskLists;
  app.add_flag("-h,--help", help);
  app.add_flag("-V,--version", version);
  app.add_flag("--remove-backups", removeBackups);
  app.add_flag("--restore", restore);
  app.add_flag("--force", o.force);
  app.add_flag("--diff", o.diff);
  app.add_option("--color", o.color)
      ->type_name("WHEN")
      ->check(CLI::IsMember({"always", "never", "auto"}));
  app.add_option("--mask", maskLists)
      ->type_name("MASK")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--markup", markup)
      ->type_name("WHAT")
      ->check(CLI::IsMember({"html", "classic", "plain"}));
  app.add_flag("--plain", plain);
  app.add_option("--line-ends", lineEnds)
      ->type_name("RULE")
      ->check(CLI::IsMember({"auto", "crlf", "keep"}));
  app.add_flag("--keep-line-ends", keepLineEnds);
  app.add_flag("--like-window", o.likeWindow);
  app.add_flag("--allow-no-match", o.allowNoMatch);
  app.add_flag("--fail-fast", o.failFast);
  app.add_flag("--break-links", o.breakLinks);
  app.add_flag("--no-subfolders", o.noSubfolders);
  app.add_flag("--no-backup", o.noBackup);
  app.add_flag("--skip-protected", o.skipProtected);
  app.add_option("-j,--jobs", o.jobs)->type_name("N")->check(CLI::Range(1u, 4096u));
  app.add_flag("--check", o.check);
  app.add_flag("--json", o.json);
  app.add_flag("-q,--quiet", o.quiet);
  app.add_option("operand", o.operands);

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
  auto refuse = [&](std::initializer_list<const char*> names, const std::string& with) {
    for (const char* name : names) {
      if (given(name)) {
        result.exitStatus = usageError(std::string(name) + " does not go with " + with);
        return true;
      }
    }
    return false;
  };
  // What only a run over files or standard input takes.
  const auto runOptions = {
      "--check",         "--diff",           "--json",           "--mask",
      "--markup",        "--plain",          "--line-ends",      "--keep-line-ends",
      "--like-window",   "--allow-no-match", "--fail-fast",      "--break-links",
      "--no-subfolders", "--no-backup",      "--skip-protected", "--jobs"};

  if (given("--force") && !restore) {
    result.exitStatus = usageError("--force goes with --restore only");
    return result;
  }
  if (given("--color") && !o.diff) {
    result.exitStatus = usageError("--color goes with --diff only");
    return result;
  }
  if (restore || removeBackups) {
    const char* mode = restore ? "--restore" : "--remove-backups";
    if (restore && removeBackups) {
      result.exitStatus = usageError("--restore does not go with --remove-backups");
      return result;
    }
    if (!o.operands.empty()) {
      result.exitStatus = usageError(std::string(mode) + " takes no FOLDER or FILE");
      return result;
    }
    if (refuse(runOptions, mode)) return result;
    o.mode = restore ? Mode::kRestore : Mode::kRemoveBackups;
    result.options = o;
    return result;
  }

  if (o.check && o.diff) {
    result.exitStatus = usageError("--check does not go with --diff");
    return result;
  }
  if (o.diff && refuse({"--json"}, "--diff")) return result;
  if (o.operands.empty()) {
    result.exitStatus = usageError("a FOLDER or FILE, -, --restore or --remove-backups is needed");
    return result;
  }
  for (const std::string& operand : o.operands) {
    if (operand == "-" && o.operands.size() > 1) {
      result.exitStatus = usageError("- (standard input) goes alone, with no FOLDER or FILE");
      return result;
    }
  }
  if (o.standardInput()) {
    if (refuse({"--mask", "--allow-no-match", "--fail-fast", "--break-links", "--no-subfolders",
                "--no-backup", "--skip-protected", "--jobs"},
               "- (standard input)"))
      return result;
    if (!o.check && refuse({"--json"}, "- (standard input) without --check")) return result;
  }
  if (plain && !markup.empty() && markup != "plain") {
    result.exitStatus = usageError("--plain does not go with --markup=" + markup);
    return result;
  }
  if (keepLineEnds && !lineEnds.empty() && lineEnds != "keep") {
    result.exitStatus = usageError("--keep-line-ends does not go with --line-ends=" + lineEnds);
    return result;
  }

  if (plain || markup == "plain") {
    o.rules.markup = Markup::kPlain;
  } else if (markup == "classic" || (markup.empty() && o.likeWindow)) {
    o.rules.markup = Markup::kClassic;
  }
  if (keepLineEnds || lineEnds == "keep") {
    o.rules.lineEnds = LineEnds::kKeep;
    o.rules.detectLineEnds = false;
  } else if (lineEnds == "crlf" || (lineEnds.empty() && o.likeWindow)) {
    o.rules.detectLineEnds = false;
  }
  o.masks = splitMasks(maskLists);
  if (given("--mask") && o.masks.empty()) {
    result.exitStatus = usageError("--mask needs a mask");
    return result;
  }
  if (o.masks.empty()) o.masks = splitMasks({o.likeWindow ? kWindowMask : kDefaultMasks});
  if (o.likeWindow) {
    o.failFast = true;
    o.breakLinks = true;
  }
  result.options = o;
  return result;
}

}  // namespace quorvin::cli
