# `make run` builds Tramelo and starts it; `make package` makes its Debian package; `make test` builds and
# runs every test, then checks the package, then runs the core's tests again under AddressSanitizer and
# UBSan, then each fuzzer for a while; `make test-quick` runs only the first part. All of them install what
# is missing first (scripts/setup).
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
FUZZ_DIR ?= build-fuzz
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The instrumented builds leave warnings to the plain build, which CI holds to none. The sanitized build
# optimises at -O1 with line tables only, which compiles its files about twice as fast as
# RelWithDebInfo and still names the function and line of every frame in a report; the standard library's
# own checks (bounds of [], front() of an empty container) come on too.
SANITIZE_CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Debug '-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1 -D_GLIBCXX_ASSERTIONS' \
                        -DTRAMELO_SANITIZE=ON -DTRAMELO_BENCH=OFF
FUZZ_CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAMELO_FUZZ=ON -DTRAMELO_TESTS=OFF -DTRAMELO_BENCH=OFF
FUZZ_SECONDS ?= 20

# The stages of `make test` share two cores, so they run one after another even under `make -j`.
.NOTPARALLEL:
.PHONY: all setup configure build run package test test-quick test-package test-sanitize test-fuzz bench clean

all: build

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) > /dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the program: the tests, benchmarks and fuzzers are built by `make test` and `make bench`.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tramelo
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  ./$(BUILD_DIR)/tramelo; \
	else \
	  echo "No hay pantalla: se ejecuta la autoprueba con las muestras incluidas (samples/)"; \
	  ./$(BUILD_DIR)/tramelo --selftest; \
	fi

# The Debian package of the program alone, written into the build folder as tramelo_VERSION_ARCH.deb; an
# earlier one goes first, so the folder holds only the package of what was just built.
package: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tramelo
	@rm -f $(BUILD_DIR)/tramelo_*.deb
	@cd $(BUILD_DIR) && cpack -G DEB

test: test-quick test-package test-sanitize test-fuzz

test-quick: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The package, unpacked into a scratch folder: its program runs there, and the validators accept it.
test-package: package
	@bash tests/package/check_deb.sh $(BUILD_DIR)

# The core and its tests only: the command line's tests start the whole program, window included, so they
# and the window's are left to the plain build. A report from either sanitizer fails its test. Beyond the
# defaults, AddressSanitizer also watches locals used after their function returned (a string_view or a
# reference kept too long) and globals used before they were made.
SANITIZE_ENV = ASAN_OPTIONS=detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
               UBSAN_OPTIONS=print_stacktrace=1
test-sanitize: setup
	@cmake -S . -B $(SANITIZE_DIR) $(SANITIZE_CMAKE_FLAGS) > /dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS) --target core_tests
	@cd $(SANITIZE_DIR) && $(SANITIZE_ENV) ctest -L core --output-on-failure -j $(JOBS)

# libFuzzer needs clang; FUZZ_SECONDS is each fuzzer's time.
test-fuzz: setup
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(FUZZ_CMAKE_FLAGS) > /dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_docx fuzz_odt fuzz_html fuzz_rtf fuzz_pdf fuzz_plain fuzz_dates fuzz_wordpiece \
	    fuzz_safetensors fuzz_torch_pickle fuzz_seeds
	@bash scripts/fuzz $(FUZZ_DIR) $(FUZZ_SECONDS)

bench: build
	@./$(BUILD_DIR)/bench/pipeline_bench

clean:
	@rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR)
