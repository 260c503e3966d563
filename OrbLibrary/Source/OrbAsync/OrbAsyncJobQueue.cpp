#include "OrbAsync/OrbAsyncJobQueue.h"

namespace OrbAsync {

void ReportJobException(const std::exception& exception) {
  (void)exception;  // written to OrbLog once the logging call is in
}

}  // namespace OrbAsync
