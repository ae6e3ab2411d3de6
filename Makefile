# `make run` builds Tramelo and starts it; `make test` builds and runs every test.
# Both install what is missing first (scripts/setup).
BUILD_DIR ?= build
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all setup configure build run test bench clean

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
	  echo "No hay pantalla: se ejecuta la autoprueba con las muestras de samples/"; \
	  ./$(BUILD_DIR)/tramelo --selftest samples; \
	fi

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@./$(BUILD_DIR)/bench/pipeline_bench

clean:
	@rm -rf $(BUILD_DIR)
