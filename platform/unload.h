// What the library keeps for the life of its module and gives back when
// the module is unloaded while the process goes on: a DLL that a plug-in
// host frees with FreeLibrary and may load again. Objects that live until
// the end of the process (the tables of open files and locks, the text
// state) register how to release themselves when they are made; the
// module's backend runs those releases when it is unloaded, and never
// when the process ends (the system takes everything back then, and other
// threads have been stopped wherever they were, maybe inside a lock).
#ifndef LEGENDKIT_PLATFORM_UNLOAD_H
#define LEGENDKIT_PLATFORM_UNLOAD_H

namespace platform {

// Registers `release` to run when the module is unloaded. Releases run
// once, in the reverse order of their registration, on the thread that
// unloads the module, when no call into the library can be running any
// more. False when the registry is full: the object is then kept until
// the process ends, as it would be without this.
bool atModuleUnload(void (*release)());

// Runs the registered releases, last first, and forgets them.
void runModuleUnloadReleases();

}  // namespace platform

#endif  // LEGENDKIT_PLATFORM_UNLOAD_H
