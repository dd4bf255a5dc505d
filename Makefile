# Kestrola: `make run` starts it, `make test` runs every test, `make` builds everything.
# CMake with Ninja underneath: one line per step, every warning shown, no directory chatter.
BUILD ?= build
PREFIX ?= /usr/local
BUILD_TYPE ?= Release
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build programs run test install uninstall deb clean

all: build

deps:
	@bash scripts/install-deps.sh

# Configured once; Ninja reruns CMake by itself when a CMakeLists.txt changes. A build folder left by
# another generator is made anew.
configure: deps
	@if [ -f $(BUILD)/CMakeCache.txt ] && [ ! -f $(BUILD)/build.ninja ]; then rm -rf $(BUILD); fi
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	    cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null; \
	fi

build: configure
	@cmake --build $(BUILD) --parallel 2

# Only the two programs: kestrola and the expansion program beside it.
programs: configure
	@cmake --build $(BUILD) --parallel 2 --target kestrola pkunzip

run:
	@bash scripts/run.sh --check
	@$(MAKE) programs
	@bash scripts/run.sh $(BUILD)/bin/kestrola

test: build
	@cd $(BUILD) && ctest --output-on-failure --timeout 600

install: programs
	@bash scripts/install.sh install $(BUILD) $(PREFIX)

uninstall:
	@bash scripts/install.sh uninstall $(BUILD) $(PREFIX)

# The Debian package, built the Debian way; the .deb lands beside this folder.
deb: deps
	@dpkg-buildpackage -us -uc -b

clean:
	@rm -rf $(BUILD)
