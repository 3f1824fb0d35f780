// Scenarios of the update's log on the demo installations, for ui_driver.
#pragma once

int LogRowsBase6();
int LogRowsBase8();
int LogRowsPro3();
