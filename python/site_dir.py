"""Prints the folder, relative to the install prefix given, from which this
interpreter imports packages installed under that prefix: the user site
for the user base (~/.local), Debian's dist-packages for /usr and
/usr/local, the prefix scheme's platform library folder otherwise."""
import os
import site
import sys
import sysconfig

prefix = os.path.abspath(sys.argv[1])
schemes = sysconfig.get_scheme_names()
user_base = site.getuserbase()
if user_base and prefix == os.path.abspath(user_base) and "posix_user" in schemes:
    path = sysconfig.get_path("platlib", "posix_user", vars={"userbase": prefix})
elif prefix == "/usr" and "deb_system" in schemes:
    path = sysconfig.get_path("platlib", "deb_system", vars={"platbase": prefix, "base": prefix})
else:
    path = sysconfig.get_path("platlib", "posix_prefix", vars={"platbase": prefix, "base": prefix})
    if "deb_system" in schemes:
        path = path.replace("site-packages", "dist-packages")
print(os.path.relpath(path, prefix))
