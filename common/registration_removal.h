#pragma once

// Deletes every registration of the browser that an earlier installation
// left (client keys named after the product, their classes, the uninstall
// entry). Reports nothing.
void RemoveBrowserRegistration();
