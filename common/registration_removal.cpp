#include "common/registration_removal.h"

void RemoveBrowserRegistration() {
  // Not written yet: an install currently leaves earlier registrations alone.
}
