# make          build build/vellumet
# make run      a local test session in this terminal, in run/
# make test     every test (unit, end-to-end, the same again under ASan/UBSan, a short fuzz run)
# make check-sanitize   the unit and end-to-end tests built with AddressSanitizer and UBSan
# make fuzz FUZZ_SECONDS=N   every fuzz target for N seconds, side by side
# make fuzz-corpus   fold what the last fuzz run found into the kept corpora, minimised
# make bench    every benchmark; writes bench/RESULTS.md (the figures beside their goals)
# make screenshots   real sessions through the built door, rendered to doc/screens/*.png
# make deb      a Debian package of the door, in build-deb/
# make install  the door (stripped), its manual page, the README, the sysop's pages, a sample
#               configuration and the wrappers under PREFIX (default /usr/local); DESTDIR stages them for a package. It needs
#               only the packages that building needs, and builds only the door
# make soak     the long tests: the card file's kill test (SOAK_KILLS, default 12000), 64
#               nodes saving cards while some are killed, 16 with the card commands removing
#               and repairing beside them, and 1,000 remote sessions with cut
#               lines (SOAK_SESSIONS; SOAK_SEED replays a run)
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 20
JOBS ?= $(shell nproc)
# How many end-to-end files ctest runs at once. The tests that keep a processor busy (unit
# tests, the card-file kill tests) run JOBS at a time; the end-to-end files mostly wait on the
# door and the line, and run side by side beyond that (run_ctest below).
TEST_JOBS ?= 64
PREFIX ?= /usr/local

SOAK_KILLS ?= 12000
SOAK_SESSIONS ?= 1000

.PHONY: all deps build-deps build run test unit check-sanitize fuzz-build fuzz fuzz-corpus bench screenshots soak install deb clean

all: build

deps:
	@sh tools/install-deps

build-deps:
	@sh tools/install-deps build

# The tests and benchmarks are switched on every time: a build directory that make install
# configured without them gets them back (configuring an existing directory takes moments).
build: deps
	cmake -S . -B $(BUILD) -G Ninja -DVELLUMET_TESTS=ON -DVELLUMET_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

run: build
	mkdir -p run
	cd run && ../$(BUILD)/vellumet LOCAL

# The tests of directory $(1), with the environment $(2), in two ctest runs side by side: the
# end-to-end files (label e2e) TEST_JOBS at a time, every other test JOBS at a time. Each run
# has a top directory of its own under $(1), so their records never mix; the end-to-end run's
# report follows the other's, and the status is a failure when either failed.
run_ctest = for part in busy waiting; do mkdir -p $(1)/$$part && \
	  printf 'subdirs("%s")\n' $(abspath $(1)) >$(1)/$$part/CTestTestfile.cmake; done; \
	$(2) ctest --test-dir $(1)/waiting -L e2e -j $(TEST_JOBS) --output-on-failure >$(1)/waiting/report 2>&1 & \
	waiting=$$!; \
	$(2) ctest --test-dir $(1)/busy -LE e2e -j $(JOBS) --output-on-failure; busy=$$?; \
	wait $$waiting; waited=$$?; cat $(1)/waiting/report; [ $$busy = 0 ] && [ $$waited = 0 ]

# print_suppressions=0: the list of suppressed leaks would land on the door's standard error,
# which the end-to-end tests read.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp:print_suppressions=0 UBSAN_OPTIONS=print_stacktrace=1

unit: build
	$(call run_ctest,$(BUILD))

# Both builds' tests in one ctest run (the sanitizer build's are named sanitized.*), so that
# the end-to-end files of both wait side by side; then the fuzz targets. The sanitizer
# settings only concern the instrumented programs.
ALL_TESTS = $(BUILD)/all-tests
test: build fuzz-build
	mkdir -p $(ALL_TESTS)
	printf 'subdirs("%s" "%s")\n' $(abspath $(BUILD)) $(abspath $(FUZZ_BUILD)) >$(ALL_TESTS)/CTestTestfile.cmake
	$(call run_ctest,$(ALL_TESTS),$(SANITIZER_ENV))
	sh tools/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

# One instrumented build serves both the sanitizer test run and the fuzz targets. It is
# built at -O1 without debug tables: the sanitizers still name the line, and the build,
# which the suite waits for, takes far less time.
$(FUZZ_BUILD)/build.ninja:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVELLUMET_FUZZ=ON -DVELLUMET_TESTS=ON -DVELLUMET_BENCH=OFF \
	  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -gline-tables-only"

fuzz-build: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

check-sanitize: fuzz-build
	$(call run_ctest,$(FUZZ_BUILD),$(SANITIZER_ENV))

fuzz: fuzz-build
	sh tools/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-corpus: fuzz-build
	sh tools/minimise-corpora $(FUZZ_BUILD)

bench: build
	sh bench/run-all $(BUILD)

# The pictures of the README and the pages; never edited by hand.
screenshots: build
	/usr/bin/python3 tools/screenshots.py --bin $(BUILD)/vellumet --out doc/screens

soak: build
	$(BUILD)/cardkill --kills $(SOAK_KILLS) --writers 8
	$(BUILD)/cardkill --kills 200 --writers 64 --round 200
	$(BUILD)/cardkill --kills 5000 --writers 16 --round 200 --tools
	/usr/bin/python3 tests/soak/soak.py --sessions $(SOAK_SESSIONS) --bin $(CURDIR)/$(BUILD)/vellumet \
	  $(if $(SOAK_SEED),--seed $(SOAK_SEED))

# An existing build directory is used as it is; a new one is configured without the tests and
# benchmarks, which need GoogleTest. The installed README and manual page name the door and
# the sample under PREFIX (see CMakeLists.txt).
install: build-deps
	test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DVELLUMET_TESTS=OFF -DVELLUMET_BENCH=OFF
	cmake --build $(BUILD) --target vellumet -j $(JOBS)
	cmake --install $(BUILD) --prefix $(PREFIX) --strip
	@command -v sz >/dev/null || echo "Downloads need lrzsz's sx, sb and sz on PATH: apt-get install lrzsz"

# The Debian package, built afresh with Debian's build flags by debhelper and checked by
# lintian (tools/make-deb); DEB_FROM=DIR takes the door from an existing build tree instead.
DEB_BUILD ?= build-deb
deb:
	@sh tools/install-deps deb
	sh tools/make-deb $(DEB_BUILD) $(DEB_FROM)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(DEB_BUILD)
