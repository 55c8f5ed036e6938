# Two entry points do all the set-up on a fresh Debian 12 machine:
#   make run   - install what is needed, build, start korvanta
#   make test  - install what is needed, build, run every test through CTest
BUILD_DIR := build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench fuzz package format clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake --preset default; fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/bin/korvanta

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

bench: build
	./bench/run-all.sh $(BUILD_DIR)

package: build
	cd $(BUILD_DIR) && cpack -G DEB

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
