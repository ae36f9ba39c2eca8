/*
 * Compares program names without regard to ASCII letter case, in an executable's path and in the
 * text of a task list.
 */
#include "platform/process_list.hpp"

#include "text/ascii.hpp"

namespace omra::platform {

bool executable_named(std::string_view executable, std::string_view name) {
  static constexpr std::string_view deleted = " (deleted)";
  // "/opt/app (deleted)" is compared as "app"; a path that is nothing but the mark keeps it.
  if (executable.size() > deleted.size() && executable.ends_with(deleted))
    executable.remove_suffix(deleted.size());
  std::size_t cut = executable.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? executable : executable.substr(cut + 1);
  // A path that ends in a separator has no last part and matches nothing, not even an empty name.
  return !last.empty() && text::equals_ignoring_ascii_case(last, name);
}

bool task_list_mentions(std::string_view output, std::string_view image_name) {
  // An empty name would match at the first position, so it is ruled out here.
  if (image_name.empty() || output.size() < image_name.size()) return false;
  for (std::size_t i = 0; i + image_name.size() <= output.size(); ++i)
    if (text::equals_ignoring_ascii_case(output.substr(i, image_name.size()), image_name))
      return true;
  return false;
}

}  // namespace omra::platform
