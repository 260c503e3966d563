// What a restart asks of the application object after the main window has
// closed and before the launcher starts: it lets go of what the next
// instance must find free (the running instance's named event).
#pragma once

#include <functional>

void SetRestartPreparation(std::function<void()> prepare);
void RunRestartPreparation();
