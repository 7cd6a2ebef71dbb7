"""Compact files of the four kinds and broken ones, made by ostrel-cli with the plugins' scripts
(plugins/samples.sh). OSTREL_CLI and OSTREL_TEST_DATA name the program and tests/data."""

import os
import pathlib
import subprocess

import pytest

SAMPLES = pathlib.Path(__file__).resolve().parents[2] / "plugins" / "samples.sh"


@pytest.fixture(scope="session")
def samples(tmp_path_factory):
    folder = tmp_path_factory.mktemp("samples")
    script = f'source "{SAMPLES}"; make_samples "$0" "$1" "$2/f"; make_hostile "$2/f" "$2/hostile"'
    subprocess.run(["bash", "-c", script, os.environ["OSTREL_CLI"], os.environ["OSTREL_TEST_DATA"], str(folder)],
                   check=True)
    return folder


@pytest.fixture(scope="session")
def corpora():
    fuzz = pathlib.Path(__file__).resolve().parents[2] / "fuzz" / "corpus"
    return sorted(p for name in ("fuzz_api_decode", "fuzz_compact_decode", "fuzz_av1_decode")
                  for p in (fuzz / name).iterdir())
