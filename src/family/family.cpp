// Construction of the family context.
#include "family/family.h"

namespace tavrix {

Family::Family(const tvx_options& opts, const tvx_family_options* family_options,
               bool unpenalized)
    : options(opts), intercept_unpenalized(unpenalized) {
  tvx_default_family_options(&params);
  if (family_options != nullptr) params = *family_options;
}

}  // namespace tavrix
