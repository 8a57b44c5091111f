#include "platform/url/session.h"
  #  include "download/transfer.h"
