# Kelvrane Zire — top-level commands. Every step lives in scripts/.
.PHONY: all setup build run test bench fmt clean

all: build

setup:
	@bash scripts/setup.sh

build: setup
	@bash scripts/build.sh

run: build
	@bash scripts/run.sh

test: setup
	@bash scripts/test.sh

bench: build
	@bash scripts/bench.sh

fmt:
	@bash scripts/fmt.sh

clean:
	rm -rf build
