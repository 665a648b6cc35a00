# Sourced by the fixture makers: what a maker wrote into a folder is reused while the maker is
# unchanged and every file it listed in the folder's stamp is still there.

# fixtures_fresh OUT MAKER: true when OUT's fixtures are up to date. Sets STAMP (the stamp's
# path) and HASH (the maker's), which the maker writes at its end: HASH, then one file a line.
fixtures_fresh() {
  STAMP=$1/.stamp
  HASH=$(sha256sum "$2" | cut -c1-64)
  [[ -f $STAMP && $(head -n1 "$STAMP") == "$HASH" ]] || return 1
  local f
  while read -r f; do [[ -f $1/$f ]] || return 1; done < <(tail -n +2 "$STAMP")
}
