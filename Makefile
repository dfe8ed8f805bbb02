# The entry points: `make demo`, `make test`, `make format`, `make install`,
# `make uninstall`. Everything else is CMake. `make demo` needs only cmake,
# make and a C++17 compiler; `make test` also needs GoogleTest and python3 and
# says so when one is missing.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= 2
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

.PHONY: all build demo test install uninstall format clean

all: build

build:
	$(CONFIGURE) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo:
	$(CONFIGURE) -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	sh demo/run.sh $(BUILD)/bin

test:
	@mkdir -p $(BUILD)
	@$(CONFIGURE) -DBUILD_TESTING=ON $(CMAKE_FLAGS) > $(BUILD)/configure.log 2>&1 || \
	    { cat $(BUILD)/configure.log; exit 1; }
	@if [ -f $(BUILD)/test-tools-missing.txt ]; then cat $(BUILD)/test-tools-missing.txt >&2; exit 1; fi
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# `make install` installs into the prefix the build was configured with
# (CMAKE_FLAGS=-DCMAKE_INSTALL_PREFIX=..., default /usr/local), or into
# PREFIX=dir. `make uninstall` (the `uninstall` target) removes what the last
# install into that prefix put there, with the same PREFIX if one was given.
# Both honour DESTDIR.
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix "$(abspath $(PREFIX))")

uninstall:
	PX_UNINSTALL_PREFIX="$(if $(PREFIX),$(abspath $(PREFIX)))" cmake --build $(BUILD) --target uninstall

# Formats every C++ source and header in place after .clang-format.
FORMAT_DIRS = common gif tools tests bench examples
format:
	find $(wildcard $(FORMAT_DIRS)) \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format -i

clean:
	rm -rf $(BUILD)
