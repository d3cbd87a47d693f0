# Sourced by the test scripts. `stage NAME` ends the stage that runs (if any) and starts the
# next; every stage ends with a line of its own giving its wall time, also when the script stops
# on a failure, so a slow stage shows in every log.
stage_name=
stage_started=0

stage_end() {
  [[ -n $stage_name ]] || return 0
  echo "== $stage_name took $((SECONDS - stage_started)) s"
  stage_name=
}

stage() {
  stage_end
  stage_name=$1
  stage_started=$SECONDS
  echo "== $stage_name"
}

trap stage_end EXIT
