"""`cmake --install build --prefix ~/.local` puts the package where that
user's Python looks: the user site of the interpreter's own scheme."""
import os
import subprocess
import sys

import pytest

import legendkit


@pytest.mark.skipif(not os.environ.get("LEGENDKIT_BUILD_DIR"), reason="needs the build tree")
def test_install_into_the_user_base_is_imported(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    env = {"PATH": os.environ["PATH"], "HOME": str(home), "LC_ALL": "C.UTF-8"}
    user_base = subprocess.run([sys.executable, "-c", "import site; print(site.getuserbase())"],
                               capture_output=True, text=True, env=env, check=True).stdout.strip()
    assert user_base == str(home / ".local")
    subprocess.run(["cmake", "--install", os.environ["LEGENDKIT_BUILD_DIR"], "--prefix", user_base],
                   check=True, capture_output=True, env=dict(os.environ, HOME=str(home)))
    for key in ("LD_PRELOAD", "ASAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    result = subprocess.run([sys.executable, "-c", "import legendkit, site; print(legendkit.__file__); "
                             "print(site.getusersitepackages())"],
                            cwd=tmp_path, capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stderr
    found, user_site = result.stdout.split()
    assert found == os.path.join(user_site, "legendkit", "__init__.py")
    version = subprocess.run([sys.executable, "-c", "import legendkit; print(legendkit.__version__)"],
                             cwd=tmp_path, capture_output=True, text=True, env=env).stdout
    assert version == legendkit.__version__ + "\n"
