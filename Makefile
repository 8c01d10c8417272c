# Velmora: one build, one test command. See README.md.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CMAKE_DIR := build/cmake
export VELMORA_SITE ?= http://127.0.0.1:8787

.PHONY: all setup build page native run test test-native test-unit test-page test-journeys test-host screens lint format clean check-books

all: build

setup:
	@tools/setup.sh

# The page first: the host embeds it. Our question banks and booklets are checked and built into its data.
page:
	@node tools/banks/build.mjs
	@node tools/booklets/build.mjs
	@[ -n "$$VELMORA_RELEASE_KEYS" ] || node tools/release/dev-keys.mjs
	@node tools/build-app.mjs --platform linux
	@node tools/build-app.mjs --platform web
	@node tools/embed-files.mjs build/app build/gen
	@node tools/books/cut.mjs

native: page
	@cmake -S . -B $(CMAKE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(CMAKE_DIR) -j $(JOBS)

build: setup native

run: build
	@tools/run-local.sh

lint: setup
	@npm run --silent lint
	@tools/lint-cpp.sh

test: build lint
	@$(MAKE) --no-print-directory test-unit test-native test-page test-journeys

test-unit:
	@node --test $$(find app tools tests/journeys -name '*.test.mjs' -not -name '*.page.test.mjs' -not -path '*/node_modules/*' | sort)

test-native:
	@cd $(CMAKE_DIR) && ctest --output-on-failure -j $(JOBS)

test-page:
	@node --test --test-concurrency=1 $$(find tests/page app -name '*.test.mjs' \( -path 'tests/page/*' -o -name '*.page.test.mjs' \) | sort)

# Pictures of every screen for a person to look at (not part of make test).
screens: page
	@node tests/page/shell-screens.mjs

# Reruns the drawn-word check of every book PDF against its sources (HarfBuzz), rewriting each
# book's drawn.json; `make test` only holds the recorded results against the committed PDFs.
check-books:
	@nice node tools/books/drawn.mjs --all

# The app walked as a student walks it: the desktop host under Xvfb, the web service on loopback
# (the port of VELMORA_SITE), real clicks and keys. Screenshots in build/journeys/.
test-journeys:
	@node --test-reporter=spec tests/journeys/run.mjs

format:
	@git ls-files '*.cpp' '*.h' | xargs -r clang-format -i

clean:
	rm -rf build
