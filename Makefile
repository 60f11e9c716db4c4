# Set-up and everyday commands. `make run` and `make test` install what is
# missing (scripts/install-deps), build, then run; on a Debian 12 without
# make, scripts/install-deps brings it first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Warnings are errors in every build these targets make; a plain cmake leaves
# them warnings.
WERROR = -DQUORVIN_WERROR=ON

.PHONY: all deps configure build run test clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR) $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/ui/quorvin

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE large

clean:
	rm -rf $(BUILD)

# The whole test suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# in its own build folder; any report fails the test that made it.
ASAN_BUILD ?= build-asan
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: test-large test-asan fuzz-build fuzz-smoke release

# A Release build (what the benchmarks measure and packagers build), warnings
# as errors, in its own folder.
RELEASE_BUILD ?= build-release
release: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# The opt-in tests that `make test` leaves out: 100,000 files, a 3 GB file.
test-large: build
	ctest --test-dir $(BUILD) --output-on-failure -L large

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVIN_SANITIZE=ON -DQUORVIN_BUILD_BENCH=OFF $(WERROR) $(CMAKE_FLAGS)
	$(SANITIZER_ENV) cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE large

# libFuzzer targets, built with clang (and ASan + UBSan) in their own folder.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 20

fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
	  -DQUORVIN_SANITIZE=ON -DQUORVIN_FUZZ=ON -DQUORVIN_BUILD_UI=OFF \
	  -DQUORVIN_BUILD_TESTS=OFF -DQUORVIN_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS from its seed corpus (about a minute in all).
fuzz-smoke: fuzz-build
	scripts/fuzz-smoke $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Windows: the core, quorvin-clean, the Win32 window and their tests
# cross-built with MinGW-w64 for i686 and x86_64 (into build-win32/,
# build-win64/), tested under Wine; the zip and the installer from the i686
# build, into $(WIN32_BUILD)/package/.
WIN32_BUILD ?= build-win32
WIN64_BUILD ?= build-win64

.PHONY: windows test-windows windows-package test-windows-package

windows:
	WIN32_BUILD=$(WIN32_BUILD) WIN64_BUILD=$(WIN64_BUILD) JOBS=$(JOBS) scripts/windows-build
	WIN32_BUILD=$(WIN32_BUILD) JOBS=$(JOBS) scripts/windows-package

test-windows: windows
	WIN32_BUILD=$(WIN32_BUILD) WIN64_BUILD=$(WIN64_BUILD) scripts/test-windows

# Only the packages: quorvin-<version>-win32.zip and -setup.exe.
windows-package:
	WIN32_BUILD=$(WIN32_BUILD) JOBS=$(JOBS) scripts/windows-package

# Installs, runs and uninstalls the installer silently under Wine.
test-windows-package: windows-package
	WIN32_BUILD=$(WIN32_BUILD) scripts/test-windows-package

# The README's set-up commands, as written, in a fresh minimal Debian 12 root
# (as root; a few minutes).
.PHONY: test-fresh-debian

test-fresh-debian:
	JOBS=$(JOBS) scripts/test-fresh-debian

# The Debian package $(BUILD)/quorvin_<version>_<arch>.deb, made by CPack.
.PHONY: package

package: build
	cmake --build $(BUILD) --target package
